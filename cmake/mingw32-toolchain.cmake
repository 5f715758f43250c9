# Cross build for 32-bit Windows with Debian's MinGW-w64 (i686, posix threads).
# Used to build Qt itself (scripts/windows/build-qt) and, through the installed Qt's qt.toolchain.cmake, the project.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(DOVEX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DOVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DOVEX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${DOVEX_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${DOVEX_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${DOVEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
