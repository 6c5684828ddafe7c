#!/usr/bin/env bash
# Configures and builds one build folder: tools/build.sh DIR [CMAKE OPTIONS...] [-- TARGET...]
# Without targets it builds everything the configuration holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
[ $# -gt 0 ] && shift
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake -S "$root" -B "$root/$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$root/$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
