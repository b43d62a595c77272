#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks; arguments are passed on as name filters
# (e.g. `bench/run.sh crc aes`). Run it on a quiet machine and repeat it: the figures are
# best-of-5 rounds, and the ratios compare against anchors measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target yel_bench >/dev/null
exec build/release/bench/yel_bench "$@"
