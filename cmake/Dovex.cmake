# Shared helpers for the project's targets.

# Warnings for our own code.
function(dovex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# dovex_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>] [RUN_SERIAL]
#                 [PROPERTIES <name> <value>...])
# Builds one GoogleTest executable and registers each of its tests with CTest (RUN_SERIAL: never beside
# another test; PROPERTIES: further CTest properties of each test).
# Tests see DOVEX_SHARED_DIR (sample files), DOVEX_SOURCE_DIR and DOVEX_BINARY_DIR as compile definitions
# and run headless (QT_QPA_PLATFORM=offscreen).
function(dovex_add_gtest name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    DOVEX_SHARED_DIR="${DOVEX_SHARED_DIR}"
    DOVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DOVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  dovex_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(serial FALSE)
  if(ARG_RUN_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120 # a test program listed under Wine may take a while to start
    PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DOVEX_BINARY_DIR=${CMAKE_BINARY_DIR}"
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS}"
      RUN_SERIAL ${serial}
      ${ARG_PROPERTIES})
endfunction()
