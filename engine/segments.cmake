# The segment list: sources for norvi_engine and tests for engine_tests.
set(NORVI_SEGMENT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentProcess.cpp)
set(NORVI_SEGMENT_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/SegmentProcessTest.cpp)
