# The audio dubbing dialog, the narration panel and their tests.
target_sources(norvi_editordialogs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AudioDubbingDlg.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/DubPanelDlg.cpp)
target_sources(editordialogs_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/AudioDubbingDlgTest.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/tests/DubPanelDlgTest.cpp)
# The panel's bitmap controls and mixer; the audio library's device list.
target_link_libraries(norvi_editordialogs PUBLIC norvi_editorcore)
target_link_libraries(norvi_editordialogs PRIVATE norvi_player_api)
# Clicks and typing in the tests; fixture files in a temporary folder.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(editordialogs_tests PRIVATE norvi_testsupport Qt6::Test)
