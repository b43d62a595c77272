#!/usr/bin/env bash
# Runs a command with a fresh, configured Wine prefix under a virtual X display:
#   scripts/wine-env.sh COMMAND [ARGS...]
# The prefix lives in build/wine (made anew each call), HOME is a sandbox so that profile folders
# never point at the real home, the browser control is disabled (the plain-text fallback shows at
# once), windows are unmanaged (no 2-second close delay), and one wineserver serves all tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base="$root/build/wine"
rm -rf "$base"; mkdir -p "$base/home"
export WINEDEBUG=-all WINEARCH=win64
export WINEPREFIX="$base/prefix"
export HOME="$base/home"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-ieframe=}"
cat > "$base/ci.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
export YEL_WINE_REG="$base/ci.reg"
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash -c '
  wineboot -i >/dev/null 2>&1 && wineserver -w
  wine regedit /S "$YEL_WINE_REG" >/dev/null 2>&1
  for l in "$WINEPREFIX"/drive_c/users/*/*; do [ -L "$l" ] && rm "$l" && mkdir "$l"; done
  wineserver -p
  "$@"; rc=$?
  wineserver -k || true
  exit $rc' bash "$@"
