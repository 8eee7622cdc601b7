# The audio dubbing dialog and its tests.
target_sources(norvi_editordialogs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AudioDubbingDlg.cpp)
target_sources(editordialogs_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/AudioDubbingDlgTest.cpp)
# Clicks and typing in the tests; fixture files in a temporary folder.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(editordialogs_tests PRIVATE norvi_testsupport Qt6::Test)
