# The test peer of the client-library engine: an independent implementation of the database's client library,
# built from its source archive inside this build tree when the archive is present. It provides
#   dovex_peer_ace      our shared library with the library's API (its static core linked whole, since its own
#                       shared library exports nothing on this platform), named as the client library is named;
#   openads_serverd     its network server, for tests through a server;
# and sets DOVEX_PEER_ACE / DOVEX_PEER_SERVERD for tests. Tests skip with a message when the archive is absent.
set(DOVEX_OPENADS_ARCHIVE "${DOVEX_SHARED_DIR}/vendor/openads-8025b19.tar.xz" CACHE FILEPATH
    "Source archive of the client-library test peer")
set(DOVEX_HAVE_PEER OFF)
set(DOVEX_HAVE_PEER_ACE32 OFF)

# On 32-bit Windows the peer's client library only, as ace32.dll: the build the practices' program loads (the
# server it talks to is the Linux one). The patch makes its handles pointer-sized, as the vendor's are there,
# and lets GNU ld export its functions under their plain names.
set(DOVEX_OPENADS_WIN32_PATCH "${DOVEX_SHARED_DIR}/vendor/openads-ace32-win32.patch" CACHE FILEPATH
    "Patch for the 32-bit Windows build of the client-library test peer")
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND EXISTS "${DOVEX_OPENADS_ARCHIVE}" AND EXISTS "${DOVEX_OPENADS_WIN32_PATCH}")
  include(ExternalProject)
  find_program(DOVEX_PATCH_PROGRAM patch REQUIRED)
  set(_ace32_bin "${CMAKE_BINARY_DIR}/openads-ace32/build")
  ExternalProject_Add(openads_ace32
    URL "${DOVEX_OPENADS_ARCHIVE}"
    PREFIX "${CMAKE_BINARY_DIR}/openads-ace32"
    SOURCE_DIR "${CMAKE_BINARY_DIR}/openads-ace32/source"
    BINARY_DIR "${_ace32_bin}"
    DOWNLOAD_EXTRACT_TIMESTAMP OFF
    PATCH_COMMAND ${DOVEX_PATCH_PROGRAM} -p1 -i "${DOVEX_OPENADS_WIN32_PATCH}"
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw32-toolchain.cmake
      -DOPENADS_BUILD_TESTS=OFF
      -DOPENADS_WITH_HTTP=OFF
      -DOPENADS_WITH_SQLITE=OFF
      -DOPENADS_WARNINGS_AS_ERRORS=OFF
      "-DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc -static-libstdc++ -static"
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target openads_ace
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/src/libopenace32.dll
                    "${CMAKE_BINARY_DIR}/peer/ace32.dll"
    BUILD_BYPRODUCTS "${CMAKE_BINARY_DIR}/peer/ace32.dll"
    USES_TERMINAL_BUILD ON)
  set(DOVEX_HAVE_PEER_ACE32 ON)
  set(DOVEX_PEER_ACE32 "${CMAKE_BINARY_DIR}/peer/ace32.dll")
  return()
endif()

if(WIN32 OR NOT EXISTS "${DOVEX_OPENADS_ARCHIVE}")
  message(STATUS "Client-library test peer not built (no archive at ${DOVEX_OPENADS_ARCHIVE})")
  return()
endif()

include(ExternalProject)
set(_peer_bin "${CMAKE_BINARY_DIR}/openads-peer/build")
set(_peer_core "${_peer_bin}/src/libopenads_core.a")
set(_peer_serverd "${_peer_bin}/tools/serverd/openads_serverd")
set(_peer_launchers)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND _peer_launchers -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                              -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(openads_peer
  URL "${DOVEX_OPENADS_ARCHIVE}"
  PREFIX "${CMAKE_BINARY_DIR}/openads-peer"
  SOURCE_DIR "${CMAKE_BINARY_DIR}/openads-peer/source"
  BINARY_DIR "${_peer_bin}"
  DOWNLOAD_EXTRACT_TIMESTAMP OFF
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    ${_peer_launchers}
    -DOPENADS_BUILD_TESTS=OFF
    -DOPENADS_WITH_HTTP=OFF
    -DOPENADS_WITH_SQLITE=OFF
    -DOPENADS_WARNINGS_AS_ERRORS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target openads_core openads_serverd
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${_peer_core}" "${_peer_serverd}"
  USES_TERMINAL_BUILD ON)

add_library(openads_peer_core STATIC IMPORTED GLOBAL)
set_target_properties(openads_peer_core PROPERTIES IMPORTED_LOCATION "${_peer_core}")
add_dependencies(openads_peer_core openads_peer)

# The peer's API in a shared library of ours. The core is linked whole so every exported function of it is kept.
add_library(dovex_peer_ace SHARED "${CMAKE_CURRENT_LIST_DIR}/peer_ace_anchor.c")
target_link_libraries(dovex_peer_ace PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,openads_peer_core>" Threads::Threads
                      ${CMAKE_DL_LIBS} stdc++ m)
set_target_properties(dovex_peer_ace PROPERTIES
  OUTPUT_NAME ace64
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/peer")
add_dependencies(dovex_peer_ace openads_peer)

add_executable(openads_serverd IMPORTED GLOBAL)
set_target_properties(openads_serverd PROPERTIES IMPORTED_LOCATION "${_peer_serverd}")
add_dependencies(openads_serverd openads_peer)

set(DOVEX_HAVE_PEER ON)
set(DOVEX_PEER_ACE "${CMAKE_BINARY_DIR}/peer/libace64.so")
set(DOVEX_PEER_SERVERD "${_peer_serverd}")
