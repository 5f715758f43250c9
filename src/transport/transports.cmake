# The TCP listener, serial line and shared-folder transports (Qt Network and SerialPort).
add_library(dovex_transport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HL7Listen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HL7Listen.h
  ${CMAKE_CURRENT_LIST_DIR}/FrameWatch.h
  ${CMAKE_CURRENT_LIST_DIR}/HostFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostFilter.h
  ${CMAKE_CURRENT_LIST_DIR}/TcpLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TcpLink.h
  ${CMAKE_CURRENT_LIST_DIR}/TlsSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TlsSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/RefusalLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RefusalLog.h
  ${CMAKE_CURRENT_LIST_DIR}/RequestFiles.h
  ${CMAKE_CURRENT_LIST_DIR}/RequestLimits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RequestLimits.h
  ${CMAKE_CURRENT_LIST_DIR}/Transports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transports.h
  ${CMAKE_CURRENT_LIST_DIR}/TransportControl.h)
set_target_properties(dovex_transport PROPERTIES AUTOMOC ON)
target_include_directories(dovex_transport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(dovex_transport PUBLIC dovex_framing dovex_platform Qt6::Core Qt6::Network Qt6::SerialPort)
# The shared-folder transport's file calls: one source file per system.
if(WIN32)
  target_sources(dovex_transport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RequestFilesWin.cpp)
  target_link_libraries(dovex_transport PRIVATE ws2_32)
else()
  target_sources(dovex_transport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RequestFilesPosix.cpp)
endif()
dovex_warnings(dovex_transport)
