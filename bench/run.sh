#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks:
#   bench/run.sh [--corpus] [FILTER...]
# FILTERs select benchmarks by name (e.g. `bench/run.sh crc aes`; `--list` lists them).
# --corpus (re)builds the decoder corpus in bench/corpus with shared/bench/make_corpus.sh first.
# Figures are best of 5 rounds of thread CPU time; each ratio compares against an anchor measured
# in the same run. Repeat runs on a busy machine and compare ratios, not absolute figures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh --bench
export YEL_BENCH_CORPUS="${YEL_BENCH_CORPUS:-$root/bench/corpus}"
if [ "${1:-}" = "--corpus" ]; then
  shift
  "$root/../shared/bench/make_corpus.sh" "$YEL_BENCH_CORPUS"
fi
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target yel_bench >/dev/null
exec build/release/bench/yel_bench "$@"
