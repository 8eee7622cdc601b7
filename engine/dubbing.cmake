# Dubbing: sources for norvi_engine and tests for engine_tests.
set(NORVI_DUBBING_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DubAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/G7231Codec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WaveEncoder.cpp)
set(NORVI_DUBBING_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/WaveEncoderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DubAudioTest.cpp)
set(NORVI_DUBBING_LIBS norvi_speechcodec)
