#!/usr/bin/env bash
# scripts/install puts quorla-sim on PATH: from another folder, by its bare name, it runs a
# command through the plug-in beside the built program; a file of the user's own at the
# link's place is left alone.
set -euo pipefail
program=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source_dir/scripts/install" --prefix "$work/prefix" --program "$program" | tee "$work/said"
grep -q "is not on your PATH" "$work/said"
cd "$work"
PATH="$work/prefix/bin:$PATH" quorla-sim run "Playback OFF" --sample --region 2-3 | tee "$work/ran"
grep -q "ran to the end (result 1)" "$work/ran"
rm "$work/prefix/bin/quorla-sim" && echo "mine" > "$work/prefix/bin/quorla-sim"
if "$source_dir/scripts/install" --prefix "$work/prefix" --program "$program" 2>/dev/null; then
    echo "a file of the user's own was replaced" >&2
    exit 1
fi
[ "$(cat "$work/prefix/bin/quorla-sim")" = mine ]
echo "installed and ran by name"
