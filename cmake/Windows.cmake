# The 32-bit Windows build (MinGW-w64 cross build through the cached Qt's qt.toolchain.cmake), tested under Wine.
# Included by the top-level CMakeLists.txt when the target is Windows.

# GoogleTest from Debian's googletest sources, built for the target.
set(DOVEX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the Windows target")
if(NOT EXISTS ${DOVEX_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${DOVEX_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${DOVEX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest) # gtest_discover_tests
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Where the MinGW runtime DLLs are (libgcc_s_dw2-1, libstdc++-6, libwinpthread-1).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gccdir "${_stdcxx}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _pthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_pthreaddir "${_pthread}" DIRECTORY)
set(DOVEX_MINGW_RUNTIME_DLLS
  ${_gccdir}/libgcc_s_dw2-1.dll ${_gccdir}/libstdc++-6.dll ${_pthreaddir}/libwinpthread-1.dll
  CACHE INTERNAL "MinGW runtime DLLs the programs load")

# The installed Qt (bin holds its DLLs, plugins its plugins).
get_filename_component(DOVEX_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(DOVEX_QT_PREFIX "${DOVEX_QT_PREFIX}" CACHE INTERNAL "The Windows Qt installation")

# Every target program runs under Wine: tests, test discovery and build steps that run our tools.
set(DOVEX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "The private 32-bit Wine prefix the tests run in")
get_filename_component(_pthreaddir "${_pthreaddir}" ABSOLUTE)
set(DOVEX_WINEPATH "Z:${DOVEX_QT_PREFIX}/bin;Z:${_gccdir};Z:${_pthreaddir}")
configure_file(${CMAKE_SOURCE_DIR}/scripts/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# windows.h without its min/max macros and without the old winsock.h.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

# Qt 6.4's headers declare friend functions again without their dllimport attribute, which GCC reports in
# every file that includes them.
add_compile_options(-Wno-attributes)

# The programs' embedded manifest (asInvoker): run with the starting user's rights, writes never virtualised.
enable_language(RC)
function(dovex_windows_manifest target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/windows/asInvoker.rc)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/cmake/windows/asInvoker.rc APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/windows/asInvoker.manifest)
endfunction()
