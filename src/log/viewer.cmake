# The log viewer ("Quorin Log"), its request viewer and printed report, and the Logging menu commands:
# the Qt side of the transaction log.
add_library(dovex_logviewer STATIC
  viewer/LoggingMenu.cpp
  viewer/LogCsv.cpp
  viewer/LogReport.cpp
  viewer/LogTableModel.cpp
  viewer/RequestViewer.cpp
  viewer/TfrmViewLog.cpp)
set_target_properties(dovex_logviewer PROPERTIES AUTOMOC ON)
target_include_directories(dovex_logviewer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(dovex_logviewer PUBLIC dovex_log dovex_dbf dovex_platform_gui Qt6::Widgets Qt6::PrintSupport)
dovex_warnings(dovex_logviewer)
