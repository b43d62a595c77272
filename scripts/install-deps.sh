#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine; skips apt when all is present.
#   scripts/install-deps.sh           build, tests, the Windows cross build and Wine, fuzzing
#   scripts/install-deps.sh --bench   also the libraries the benchmarks compare against
# Package names are the release-independent ones (-dev packages pull the current runtime); the
# fuzzing runtime is derived from the installed clang, and fuzzing is skipped when it cannot be had.
set -euo pipefail
packages=(cmake make g++ gcc git googletest libssl-dev clang python3
          wine wine64 fonts-wine xvfb xauth g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix
          imagemagick)  # imagemagick: the dialog screenshots of the Wine tests
if [ "${1:-}" = "--bench" ]; then
  packages+=(zlib1g-dev liblzma-dev libdeflate-dev libzstd-dev)
fi

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_install() {
  if [ "$updated" = 0 ]; then $sudo_cmd apt-get update -qq; updated=1; fi
  $sudo_cmd apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi

# libFuzzer ships in the compiler runtime package of the installed clang's major version.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
  major=$(clang -dumpversion | cut -d. -f1)
  runtime="libclang-rt-$major-dev"
  echo "installing: $runtime"
  apt_install "$runtime" || echo "no package $runtime for clang $major: fuzzing will be skipped"
fi
