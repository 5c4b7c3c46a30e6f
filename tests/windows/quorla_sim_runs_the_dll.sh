#!/usr/bin/env bash
# quorla-sim, the 64-bit build, runs commands over a real score through the i686 DLL (by
# way of the 32-bit build under qemu-i386) and reports, writes and exits exactly as it does
# through the .so beside it.
set -euo pipefail
sim=$1
dll=$2
score=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compare() {
    local expected_status=$1
    shift
    local status
    set +e
    "$sim" "$@" --plugin "$dll" --out "$work/edited.json" > "$work/dll.report"
    status=$?
    mv "$work/edited.json" "$work/dll.json"
    "$sim" "$@" --out "$work/edited.json" > "$work/so.report"
    local so_status=$?
    mv "$work/edited.json" "$work/so.json"
    set -e
    if [ "$status" != "$expected_status" ] || [ "$so_status" != "$expected_status" ]; then
        echo "exit status $status through the DLL, $so_status through the .so, $expected_status expected: $*" >&2
        exit 1
    fi
    cmp "$work/dll.report" "$work/so.report" || { diff "$work/dll.report" "$work/so.report" >&2; exit 1; }
    cmp "$work/dll.json" "$work/so.json"
    echo "the same through the DLL and the .so: $*"
}
compare 0 run "Playback OFF" --score "$score" --region 3:1@512-40:2 --hide-layers 1 --json
compare 0 run "Spacing OFF" --score "$score"
compare 1 run "Spacing ON" --score "$score" --cancel-after 7 --json
