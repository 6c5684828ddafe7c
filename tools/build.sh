#!/usr/bin/env bash
# Configures and builds one build folder: tools/build.sh DIR [CMAKE OPTIONS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
