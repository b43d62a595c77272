#!/usr/bin/env bash
# The main job: installs what is needed, builds the Linux and Windows programs, and shows them.
# (Once extraction is in place this also packs examples/ into an installer and runs it.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs" --target yelsfx yelpack
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
echo
echo "Built:"
for f in build/native/yelsfx build/native/yelpack build/windows/yelsfx.exe build/windows/yelpack.exe; do
  printf '  %-28s %9d bytes\n' "$f" "$(stat -c %s "$f")"
done
