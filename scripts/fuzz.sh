#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   scripts/fuzz.sh smoke            every target for a short time (CI)
#   scripts/fuzz.sh run TARGET SECS  one target for longer, by hand
# Everything a run makes stays under build/fuzz: new interesting inputs in corpus/<target>,
# crashes and leaks in artifacts/<target>/, the full libFuzzer output in logs/<target>.log. Copy
# findings worth keeping into tests/fuzz/corpus/<target>/ so that the replay tests run them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
  echo "fuzzing skipped: clang cannot link libFuzzer here (install the clang runtime package," \
       "see scripts/install-deps.sh)"
  exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
run_target() {
  local name=$1 seconds=$2
  local work=build/fuzz/corpus/$name artifacts=build/fuzz/artifacts/$name
  local log=build/fuzz/logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s (log: $log)"
  local status=0
  "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "${seeds[@]}" >"$log" 2>&1 ||
    status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|SUMMARY' "$log" |
    tail -n 5 || true
  return "$status"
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
