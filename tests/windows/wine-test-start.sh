# Sourced first by the end-to-end tests under Wine, with their arguments (WIN_BUILD LINUX_BUILD ...): sets
# win_build, linux_build and lcm_query (the Linux client that queries the Windows program), skips the test (exit
# status 77) without that client or without an X server (Wine runs the programs' event loops only with one),
# sets Wine's environment for a 32-bit prefix (by default <WIN_BUILD>/wineprefix) and defines fail.
set -uo pipefail
win_build=$(cd "$1" && pwd)
linux_build=${2:-}
[ -z "$linux_build" ] || [ ! -d "$linux_build" ] || linux_build=$(cd "$linux_build" && pwd)
lcm_query="$linux_build/tools/lcm-query/lcm-query"
if [ -z "$linux_build" ] || [ ! -x "$lcm_query" ]; then
  echo "SKIP: the Linux lcm-query is not built (DOVEX_LINUX_BUILD_DIR=$linux_build)"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIP: no X server (DISPLAY): Wine runs the program's event loop only with one"
  exit 77
fi
export WINEPREFIX="${WINEPREFIX:-$win_build/wineprefix}" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes Unix file names and arguments for UTF-8 only in a UTF-8 locale; its ANSI code page is Windows-1252.
export LC_ALL=C.UTF-8
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; exit 1; }
