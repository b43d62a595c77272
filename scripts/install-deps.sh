#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine. Skips apt when all is present.
set -euo pipefail
packages=(cmake make g++ gcc git googletest libssl-dev zlib1g-dev libbenchmark-dev
          clang libclang-rt-14-dev
          wine wine64 fonts-wine xvfb xauth g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix
          pigz xz-utils zstd libdeflate-tools)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
