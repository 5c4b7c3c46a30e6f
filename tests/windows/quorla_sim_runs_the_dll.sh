#!/usr/bin/env bash
# quorla-sim, the 64-bit build, runs commands over a real score through the i686 DLL (by
# way of the 32-bit build under qemu-i386) and reports, writes and exits exactly as it does
# through the .so beside it: the same reports, files, warnings and exit status; a plug-in
# that crashes gives the same message and status either way; Ctrl-C cancels either way.
set -euo pipefail
sim=$1
dll=$2
score=$3
warned=$4
crashing_dll=$5
crashing_so=$6
so=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=/dev/null  # what a run reads on standard input
compare() {
    local expected_status=$1
    shift
    local status
    set +e
    "$sim" "$@" --plugin "$dll" --out "$work/edited.json" < "$input" > "$work/dll.report" 2> "$work/dll.err"
    status=$?
    mv "$work/edited.json" "$work/dll.json"
    "$sim" "$@" --out "$work/edited.json" < "$input" > "$work/so.report" 2> "$work/so.err"
    local so_status=$?
    mv "$work/edited.json" "$work/so.json"
    set -e
    if [ "$status" != "$expected_status" ] || [ "$so_status" != "$expected_status" ]; then
        echo "exit status $status through the DLL, $so_status through the .so, $expected_status expected: $*" >&2
        exit 1
    fi
    cmp "$work/dll.report" "$work/so.report" || { diff "$work/dll.report" "$work/so.report" >&2; exit 1; }
    cmp "$work/dll.err" "$work/so.err" || { diff "$work/dll.err" "$work/so.err" >&2; exit 1; }
    cmp "$work/dll.json" "$work/so.json"
    echo "the same through the DLL and the .so: $*"
}
compare 0 run "Playback OFF" --score "$score" --region 3:1@512-40:2 --hide-layers 1 --json
compare 0 run "Spacing OFF" --score "$score"
compare 1 run "Spacing ON" --score "$score" --cancel-after 7 --json
compare 0 run "Playback OFF" --score "$warned" --json
grep -q "a note on staff 0 is left out" "$work/dll.err" || { echo "no import warning through the DLL" >&2; exit 1; }
# Every option of run reaches the 32-bit build as the user gave it.
compare 0 run 0 --generate 40x3 --region 2:1@256-30:3@512 --hide-layers 0,2 --svg "$work/picture.svg" --json
compare 1 run 1 --generate=12x2 --cancel-after=5 --region=1:1-12:2
input=$score
compare 0 run "Playback ON" --score - --max-input 1 --json
input=/dev/null
set +e
"$sim" run 2 --score "$score" --plugin "$dll" --svg - > "$work/dll.svg" 2> "$work/dll.report"
"$sim" run 2 --score "$score" --svg - > "$work/so.svg" 2> "$work/so.report"
set -e
cmp "$work/dll.svg" "$work/so.svg" && cmp "$work/dll.report" "$work/so.report"
echo "the same through the DLL and the .so: run 2 --svg -"

# The notation, the coloured MusicXML and the MIDI, made by the 64-bit build from what the
# 32-bit build hands back: byte for byte as through the .so, the report naming them alike.
for json in --json ""; do
    for plugin in "$dll" "$so"; do
        name=$(basename "$plugin")
        "$sim" run "Playback OFF" --score "$score" --region 3:1@512-9:2 --plugin "$plugin" $json \
            --notation "$work/notation.svg" --musicxml-out "$work/coloured.mxl" --midi "$work/playback.mid" > "$work/$name.report"
        for file in notation.svg coloured.mxl playback.mid; do mv "$work/$file" "$work/$name.$file"; done
    done
    for kind in report notation.svg coloured.mxl playback.mid; do
        cmp "$work/$(basename "$dll").$kind" "$work/$(basename "$so").$kind" ||
            { diff "$work/$(basename "$dll").$kind" "$work/$(basename "$so").$kind" >&2 | head -20; exit 1; }
    done
    echo "the same through the DLL and the .so: --notation --musicxml-out --midi ${json}"
done

# Every option of validate alike, the reports alike but for the file's name.
for plugin in "$dll" "$so"; do
    name=$(basename "$plugin")
    "$sim" validate "$plugin" --level 4 --seed 5 --run 3 --strict --only "command 2" --only fuzzing --skip 32767 \
        --timeout 60 --seconds 1 --json --junit "$work/$name.xml" --trace "$work/$name.trace" |
        sed "s|$plugin|PLUGIN|g" > "$work/$name.validate"
    sed -i "s|$plugin|PLUGIN|g" "$work/$name.xml"
done
for kind in validate xml trace; do
    cmp "$work/$(basename "$dll").$kind" "$work/$(basename "$so").$kind" ||
        { diff "$work/$(basename "$dll").$kind" "$work/$(basename "$so").$kind" >&2; exit 1; }
done
echo "validate alike through the DLL and the .so: $(grep -c '"name"' "$work/$(basename "$so").validate") checks"

# A plug-in that crashes: status 3, one message naming the file, nothing written.
for plugin in "$crashing_dll" "$crashing_so"; do
    set +e
    "$sim" run 0 --score "$score" --plugin "$plugin" --out "$work/never.json" > /dev/null 2> "$work/crash.err"
    status=$?
    set -e
    sed "s|$plugin|PLUGIN|" "$work/crash.err" > "$work/crash.$(basename "$plugin").err"
    if [ "$status" != 3 ] || [ -e "$work/never.json" ]; then
        echo "$plugin: exit status $status (3 expected), or a file written: $(cat "$work/crash.err")" >&2
        exit 1
    fi
done
cmp "$work/crash.$(basename "$crashing_dll").err" "$work/crash.$(basename "$crashing_so").err" ||
    { diff "$work/crash.$(basename "$crashing_dll").err" "$work/crash.$(basename "$crashing_so").err" >&2; exit 1; }
echo "a crash is named alike: $(cat "$work/crash.err")"

# Whether the process or the file named is still there after up to five seconds: an ending
# takes the kernel a moment on a loaded machine.
lingers() {
    local tries=0
    while "$@" && ((tries++ < 100)); do sleep 0.05; done
    "$@"
}
running() { kill -0 "$1" 2> /dev/null && ! grep -q '^State:.*Z' "/proc/$1/status" 2> /dev/null; }

# Bad input: the same message and status 2 through either file, and the 32-bit build, which
# starts while the score is read, gone with the run (looked for by a name of this test's own).
ln -s "$(realpath "$(dirname "$sim")/../../linux-i386/bin/quorla-sim")" "$work/quorla-sim-i386"
for bad in "--score=$work/none.musicxml" "--region=9:1-2:1"; do
    for plugin in "$dll" "$so"; do
        set +e
        QUORLA_SIM_I386="$work/quorla-sim-i386" "$sim" run 0 --generate 40x3 "$bad" --plugin "$plugin" > /dev/null 2> "$work/bad.$(basename "$plugin").err"
        status=$?
        set -e
        [ "$status" = 2 ] || { echo "$bad through $plugin: exit status $status, not 2" >&2; exit 1; }
    done
    cmp "$work/bad.$(basename "$dll").err" "$work/bad.$(basename "$so").err"
    if lingers pgrep -f "$work/quorla-sim-i386" > /dev/null; then echo "$bad: the 32-bit build is left running" >&2; exit 1; fi
    echo "the same refusal through the DLL and the .so, nothing left running: $bad"
done


# SIGTERM and SIGHUP to quorla-sim during a DLL run: it stops with 128 and the signal and says
# so, the 32-bit build ends with it, before its walk does (it names its phases as it ends
# them), the folder of the bridge's files (found in the 32-bit build's mappings once the walk is
# on) is removed, and the file --out names is left as it was. SIGKILL, which nothing can
# answer, ends the 32-bit build too, and the folder goes after them. A quorla-sim started
# with SIGTERM ignored (as some launchers leave it) answers it alike: its 32-bit build does
# not inherit the ignoring.
for case in TERM HUP KILL ignored-TERM; do
    signal=${case#ignored-}
    echo "the old file" > "$work/kept.json"
    if [ "$case" = ignored-TERM ]; then
        (trap '' TERM; QUORLA_SIM_TIMES=1 exec "$sim" run "Playback OFF" --generate 2000x40 --plugin "$dll" --out "$work/kept.json" > /dev/null 2> "$work/stopped.err") &
    else
        QUORLA_SIM_TIMES=1 "$sim" run "Playback OFF" --generate 2000x40 --plugin "$dll" --out "$work/kept.json" > /dev/null 2> "$work/stopped.err" &
    fi
    pid=$!
    folder="" tries=0
    while [ -z "$folder" ] && ((tries++ < 400)); do
        sleep 0.05
        child=$(pgrep -P "$pid" -x qemu-i386 || true)  # not the folder's janitor
        if [ -n "$child" ]; then
            folder=$(grep -o '/[^ ]*/quorla-sim-[^/]*/run.request' "/proc/$child/maps" 2> /dev/null | head -1 || true)
        fi
    done
    [ -n "$folder" ] || { echo "SIG$signal: the 32-bit build never mapped its request file" >&2; exit 1; }
    kill "-$signal" "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    expected=$((128 + $(kill -l "$signal")))
    if [ "$status" != "$expected" ] ||
        { [ "$signal" != KILL ] && ! grep -q "stopped by SIG$signal during the run; nothing was written" "$work/stopped.err"; }; then
        echo "SIG$signal: exit status $status ($expected expected): $(cat "$work/stopped.err")" >&2
        exit 1
    fi
    if lingers running "$child" || grep -q "(32-bit).*: the walk" "$work/stopped.err" || lingers [ -e "$(dirname "$folder")" ] ||
        [ "$(cat "$work/kept.json")" != "the old file" ]; then
        echo "SIG$signal: the 32-bit build is left running or went on to the end of its walk, its folder $(dirname "$folder") left, or the old file changed" >&2
        exit 1
    fi
    echo "SIG$signal during a DLL run ($case): stopped with $status, the 32-bit build and its folder gone, the old file kept"
done

# validate through the DLL alike: SIGTERM to quorla-sim ends the 32-bit build's checks with it.
QUORLA_SIM_I386="$work/quorla-sim-i386" "$sim" validate "$dll" --level 4 --seconds 60 > /dev/null 2>&1 &
pid=$!
tries=0
until pgrep -f "$work/quorla-sim-i386" > /dev/null || ((tries++ >= 400)); do sleep 0.05; done
kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
if [ "$status" != 143 ] || lingers pgrep -f "$work/quorla-sim-i386" > /dev/null; then
    echo "SIGTERM to validate through the DLL: exit status $status (143 expected), or the 32-bit build left running" >&2
    exit 1
fi
echo "SIGTERM to validate through the DLL: stopped with 143, the 32-bit build gone"

# Ctrl-C, as a terminal sends it to the whole process group, and SIGINT sent to quorla-sim
# alone: cancelled at the next progress call through either file. The scores are sized so
# that each run is still going at the signal; through the DLL, once while the 64-bit build
# still reads the score and the 32-bit build starts, once during the walk.
for run in "dll 0.05" "dll 1" "so 0.2"; do
    read -r kind pause <<< "$run"
    plugin=""
    if [ "$kind" = dll ]; then plugin=$dll; fi
    for target in group process; do
        if [ -n "$plugin" ]; then size=2000x40; else size=5000x40; fi
        set +e
        setsid "$sim" run "Playback OFF" --generate "$size" --json ${plugin:+--plugin "$plugin"} > "$work/cancelled.json" 2>/dev/null &
        pid=$!
        sleep "$pause"
        if [ "$target" = group ]; then kill -INT -- "-$pid"; else kill -INT "$pid"; fi
        wait "$pid"
        status=$?
        set -e
        if [ "$status" != 1 ] || ! grep -q '"cancelled": true' "$work/cancelled.json"; then
            echo "Ctrl-C to the $target after $pause s through ${plugin:-the .so}: exit status $status, not cancelled" >&2
            exit 1
        fi
        echo "Ctrl-C to the $target after $pause s through ${plugin:-the .so}: cancelled"
    done
done
