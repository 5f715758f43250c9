#!/usr/bin/env bash
# wine-run-output.sh WIN_BUILD: the output of a program run through wine-run ends when the program ends, even
# when a process it started runs on, as Wine's desktop process does when the program was the one that started
# it. A reader of that output to its end (CTest) must not wait for such a process. Here the program leaves
# ping.exe running for ten minutes; its output has to end while ping.exe still runs.
set -uo pipefail
win_build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
export WINEPREFIX="${WINEPREFIX:-$win_build/wineprefix}"
work=$(mktemp -d)
cleanup() {
  "$win_build/wine-run" taskkill /f /im ping.exe >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

{
  "$win_build/wine-run" cmd /c "start /b ping -n 600 127.0.0.1 >nul & echo started" 2>&1
  echo "status $?"
} | {
  cat
  echo "output ended"
} >"$work/read" &
for _ in $(seq 1 600); do
  grep -q "output ended" "$work/read" && break
  sleep 0.1
done
tr -d '\r' <"$work/read"
grep -q "output ended" "$work/read" || fail "the output stayed open after the program had ended, held by ping.exe"
grep -q "^started" "$work/read" || fail "the program's output did not arrive"
grep -q "^status 0$" "$work/read" || fail "the program's exit status was not handed on"
echo "PASS"
