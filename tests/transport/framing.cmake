dovex_add_gtest(framing_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/FramingTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SplitFnsTest.cpp
  LIBS dovex_framing
  LABELS transport)
