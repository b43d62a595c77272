#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   scripts/fuzz.sh smoke            every target for a short time (CI)
#   scripts/fuzz.sh run TARGET SECS  one target for longer, by hand
# New interesting inputs are kept in build/fuzz/corpus/<target>; copy findings worth keeping into
# tests/fuzz/corpus/<target>/ so that the replay tests run them from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
run_target() {
  local name=$1 seconds=$2
  local work=build/fuzz/corpus/$name
  mkdir -p "$work"
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 "$work" "${seeds[@]}" 2>&1 | tail -n 3
}
case "${1:-smoke}" in
  smoke)
    for src in tests/fuzz/*_fuzz.cpp; do
      [ -e "$src" ] || continue
      run_target "$(basename "$src" .cpp)" "${YEL_FUZZ_SECONDS:-20}"
    done ;;
  run) run_target "$2" "${3:-300}" ;;
  *) echo "usage: $0 smoke | run TARGET SECONDS" >&2; exit 2 ;;
esac
