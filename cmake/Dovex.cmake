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
  # The tests are listed when CTest runs; their properties are set by a file of our own read after the list
  # (gtest_discover_tests would pass them on as one flat list, splitting a list-valued property such as
  # ENVIRONMENT or LABELS into stray names and values and losing every property after it).
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120 # a test program listed under Wine may take a while to start
    TEST_LIST ${name}_TESTS)
  set(properties "ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;DOVEX_BINARY_DIR=${CMAKE_BINARY_DIR}]==]")
  string(APPEND properties " TIMEOUT ${ARG_TIMEOUT} LABELS [==[${ARG_LABELS}]==] RUN_SERIAL ${serial}")
  list(LENGTH ARG_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR v "${i} + 1")
      list(GET ARG_PROPERTIES ${i} key)
      list(GET ARG_PROPERTIES ${v} value)
      string(APPEND properties " ${key} [==[${value}]==]")
    endforeach()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES ${properties})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The system's Python 3 (Debian's, where python3-dbfread is installed) for the fault suite's driver.
find_program(DOVEX_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT DOVEX_SYSTEM_PYTHON3)
  find_program(DOVEX_SYSTEM_PYTHON3 python3)
endif()
