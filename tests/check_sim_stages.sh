#!/usr/bin/env bash
# quorla-sim's stages include only the stages below them: each file of sim/STAGE/ may include
# sim/LOWER/ for a LOWER after STAGE in this order, and its own stage; sim/ itself holds
# main.cpp, its build file and the stage folders alone. Any other include of sim/ is named.
set -euo pipefail
sim=${1:?usage: check_sim_stages.sh SIM_FOLDER}
stages=(cli serve validate output run input common)
status=0
for entry in "$sim"/*; do
    name=$(basename "$entry")
    if [ -d "$entry" ]; then
        [[ " ${stages[*]} " == *" $name "* ]] || { echo "sim/$name: a folder that is no stage" >&2; status=1; }
    elif [ "$name" != main.cpp ] && [ "$name" != CMakeLists.txt ]; then
        echo "sim/$name: only main.cpp, CMakeLists.txt and the stages belong in sim/" >&2
        status=1
    fi
done
for k in "${!stages[@]}"; do
    allowed=("${stages[@]:k}")
    while IFS= read -r -d '' file; do
        while IFS= read -r included; do
            stage=${included#sim/}
            stage=${stage%%/*}
            if [[ " ${allowed[*]} " != *" $stage "* ]]; then
                echo "${file#"$sim"/../}: includes $included, of the stage $stage above ${stages[k]}" >&2
                status=1
            fi
        done < <(sed -n 's/^#include "\(sim\/[^"]*\)".*/\1/p' "$file")
    done < <(find "$sim/${stages[k]}" -name '*.cpp' -print0 -o -name '*.h' -print0)
done
[ "$status" = 0 ] && echo "every stage of sim/ includes only the stages below it"
exit "$status"
