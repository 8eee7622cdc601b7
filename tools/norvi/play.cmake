# norvi play, thumbnails and levels: a recording through the player host and player, as the
# editor's preview plays it.
target_sources(norvi PRIVATE norvi/PlayCommand.cpp norvi/PlayHost.cpp)
target_link_libraries(norvi PRIVATE norvi_host_api norvi_player_api)
# The host, the player and the audio library are loaded from the program's folder at run time.
add_dependencies(norvi norvihost norviplay norviaudio)

norvi_add_test(NAME play_tests LABEL integration
    SOURCES tests/PlayCommandTest.cpp
    LIBS norvi_testsupport norvi_speechcodec)
add_dependencies(play_tests norvi)
# Tests paced by the clock (label realtime as well).
norvi_realtime_tests(play_tests integration [=[^PlayCommand\.(PlaysPrintingPositions|PlaysAStretchToItsStopPosition|WithoutAChosenDeviceItPlays)]=])

# Sound against picture, in real time: the recordings play at their own pace.
norvi_add_test(NAME play_sync_tests LABEL integration
    SOURCES tests/PlaySyncTest.cpp
    LIBS norvi_testsupport norvi_speechcodec PkgConfig::NORVI_TOOL_AV)
add_dependencies(play_sync_tests norvi)
norvi_realtime_tests(play_sync_tests integration [=[.]=] SERIAL)
