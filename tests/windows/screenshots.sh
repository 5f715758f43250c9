#!/usr/bin/env bash
# screenshots.sh WIN_BUILD: the tray menu, the Setup dialog with its Advanced dialog and the log viewer drawn by
# the Windows build under Wine in the X server of $DISPLAY, photographed from the X server itself (ImageMagick's import) into
# WIN_BUILD/screenshots/windows-<name>.png. A photograph of one or two colours shows no window: it fails.
# Exit status 77: skipped (no X server or no import).
set -uo pipefail
win_build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X server (DISPLAY)"; exit 77; }
command -v import >/dev/null || { echo "SKIP: ImageMagick's import is not installed"; exit 77; }
out="$win_build/screenshots"
mkdir -p "$out"
sync=$(mktemp -d)
trap 'rm -rf "$sync"' EXIT
unset QT_QPA_PLATFORM # the windows platform: drawn by Wine on the X server
"$win_build/wine-run" "$win_build/tests/windows/windows_on_screen.exe" "Z:$sync" &
pid=$!
for name in tray-menu setup setup-advanced log-viewer; do
  for _ in $(seq 1 1200); do
    [ -e "$sync/$name.ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$sync/$name.ready" ] || fail "the $name never came on the screen"
  shot="$out/windows-$name.png"
  import -window root "$shot" || fail "import $name"
  colours=$(identify -format '%k' "$shot")
  echo "$shot: $colours colours"
  [ "$colours" -gt 8 ] || fail "the screenshot of the $name shows no window"
  touch "$sync/$name.done"
done
wait "$pid" || fail "windows_on_screen ended with status $?"
echo "PASS"
