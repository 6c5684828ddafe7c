#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs the extraction benchmark, whose packages are
# generated once under build-bench/bench-data, and then the start's clearing of staging folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release -DZERKAVO_BENCH=ON -DZERKAVO_TESTS=OFF
"$root/build-bench/bin/zerkavo_extract_bench" "$root/build-bench/bench-data" "$@"
"$root/build-bench/bin/zerkavo_staging_bench"
