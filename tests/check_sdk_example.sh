#!/usr/bin/env bash
# The SDK's example plug-ins, built as a plug-in author builds it (its own CMake project,
# outside this one), pass quorla-sim validate at its highest level, strictly.
#   check_sdk_example.sh QUORLA_SIM BUILD_FOLDER [TOOLCHAIN_FILE [CMAKE_OPTION...]]
set -euo pipefail
quorla_sim=$1 build=$2 toolchain=${3:-}
shift $(($# < 3 ? $# : 3))
source=$(cd "$(dirname "$0")/../sdk/example" && pwd)
rm -rf "$build"
cmake -S "$source" -B "$build" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} "$@" >/dev/null
cmake --build "$build" >/dev/null
suffix=.so
[[ -n $toolchain ]] && suffix=.dll
for plugin in playback_off spacing; do
    "$quorla_sim" validate "$build/$plugin$suffix" --level 4 --seconds 3 --strict --seed 1
done
