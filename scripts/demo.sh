#!/usr/bin/env bash
# The main job: installs what is needed, builds the Linux and Windows programs, then packs
# examples/ into an installer, runs it silently in a fresh folder and shows what it extracted.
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

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/installed"
echo
echo "Packing examples/ into an installer:"
build/native/yelpack a "$demo/examples.yel" examples
build/native/yelpack sfx build/native/yelsfx "$demo/examples.yel" "$demo/setup"
echo
echo "Running $demo/setup /s in the fresh folder $demo/installed:"
status=0
(cd "$demo/installed" && ../setup /s) || status=$?
echo "exit code $status"
echo
echo "Extracted:"
(cd "$demo/installed" && find . -mindepth 1 | sort | sed 's|^\./|  |')
if diff -r examples "$demo/installed/examples" >/dev/null; then
  echo "The extracted tree equals examples/."
else
  echo "The extracted tree differs from examples/." >&2
  exit 1
fi
exit "$status"
