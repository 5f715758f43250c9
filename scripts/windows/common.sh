# Shared by the Windows scripts (sourced): where things are, and the configured Windows build.
#   DOVEX_BUILD_DIR        the Linux build folder (default build/); the Windows build is its sibling "<it>-win32"
#   DOVEX_WIN32_BUILD_DIR  the Windows build folder, when it should be elsewhere
#   DOVEX_QT_MINGW32       the cached Qt for Windows (default /var/cache/dovex/qt-6.4.2-mingw32)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
linux_build="${DOVEX_BUILD_DIR:-$root/build}"
win_build="${DOVEX_WIN32_BUILD_DIR:-${linux_build%/}-win32}"
qt_mingw32="${DOVEX_QT_MINGW32:-/var/cache/dovex/qt-6.4.2-mingw32}"
mingw_objdump=i686-w64-mingw32-objdump

# Configures the Windows build once (the installed Qt's toolchain file chains ours).
configure_windows_build() {
  "$root/scripts/windows/build-qt"
  if [ ! -f "$win_build/build.ninja" ]; then
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$qt_mingw32/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DDOVEX_LINUX_BUILD_DIR="$linux_build" "${launcher[@]}" >/dev/null
  fi
}
