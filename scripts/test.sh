#!/usr/bin/env bash
# Runs every test: the native build, the ASan/UBSan build, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# The archives made by another archiver are the only outside oracle of the reader: the tests skip
# them when they are absent on a developer's machine, but in CI their absence is a failure.
if [ "${CI:-}" = "true" ] && [ ! -d ../shared/conformance ]; then
  echo "../shared/conformance is missing: the conformance tests cannot run" >&2
  exit 1
fi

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
