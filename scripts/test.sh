#!/usr/bin/env bash
# Runs every test: the native build, the ASan/UBSan build, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

step() { echo; echo "==== $* ===="; }

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --test-dir build/native -j"$jobs" --output-on-failure

step "ASan/UBSan build and tests"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/native-asan -j"$jobs" --output-on-failure

step "Windows build and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests -j"$jobs"
scripts/wine-env.sh ctest --test-dir build/windows-tests -j"$jobs" --timeout 600 --output-on-failure

if [ -d tests/fuzz ] && compgen -G "tests/fuzz/*.cpp" >/dev/null; then
  step "fuzz smoke run"
  scripts/fuzz.sh smoke
fi
echo; echo "all test stages passed"
