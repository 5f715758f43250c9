# Tests of the TCP, serial and shared-folder transports with real sockets, socat pseudo-terminals and folders.
dovex_add_gtest(transport_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TcpListenerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TcpAccessTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TlsListenerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SerialLineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestFolderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestLimitsTest.cpp
  LIBS dovex_transport Qt6::Core Qt6::Network
  LABELS transport
  TIMEOUT 180)
if(WIN32)
  # The serial tests drive socat pseudo-terminals with POSIX termios from inside the test; the Windows build
  # tests its serial line on COM ports that Wine maps onto socat ptys (tests/windows).
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/SerialLineTest.cpp PROPERTIES HEADER_FILE_ONLY ON)
  target_link_libraries(transport_tests PRIVATE ws2_32)
endif()
if(TARGET lcm-query)
  add_dependencies(transport_tests lcm-query)
  target_compile_definitions(transport_tests PRIVATE LCM_QUERY="$<TARGET_FILE:lcm-query>")
endif()
