#!/usr/bin/env bash
# The main job: installs what is needed, builds the Linux and Windows programs, then packs
# examples/ into an installer whose script (examples/script.txt) gives it a title, a text, a
# licence, a destination and a setup program, runs it in a fresh folder with its answers piped in
# and shows what it extracted.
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
mkdir -p "$demo/run"
echo
echo "Packing examples/ into an installer, with examples/script.txt as its script:"
build/native/yelpack a -z examples/script.txt "$demo/examples.yel" examples
build/native/yelpack sfx build/native/yelsfx "$demo/examples.yel" "$demo/setup"
echo
echo "The script:"
sed 's/^/  | /' examples/script.txt
echo
echo "Running $demo/setup in the fresh folder $demo/run, answering Install, the licence (y)"
echo "and the proposed destination (Enter):"
status=0
(cd "$demo/run" && printf '\ny\n\n' | ../setup) || status=$?
echo
echo "exit code $status"
# The setup program runs on its own after the installer; give it a moment to speak.
sleep 1
echo
echo "Extracted into $demo/run/installed:"
(cd "$demo/run/installed" && find . -mindepth 1 | sort | sed 's|^\./|  |')
if diff -r examples "$demo/run/installed/examples" >/dev/null; then
  echo "The extracted tree equals examples/."
else
  echo "The extracted tree differs from examples/." >&2
  exit 1
fi
# The Windows installer of the same archive, for Wine or Windows.
build/native/yelpack sfx build/windows/yelsfx.exe "$demo/examples.yel" "$demo/setup.exe" >/dev/null
echo
echo "The Windows installer of the same archive is $demo/setup.exe. Run it under Wine with its"
echo "dialogs on a desktop: wine $demo/setup.exe  (without a display: xvfb-run -a wine $demo/setup.exe)"
exit "$status"
