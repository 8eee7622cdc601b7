# Toolbars filled from toolbar resources, bitmap buttons and the About dialog.
set(NORVI_TOOLBAR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ResourceImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ToolBarCtrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ToolBarWnd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ButtonST.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AboutDlg.cpp
)
set(NORVI_TOOLBAR_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/ToolBarTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ButtonSTTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AboutDlgTest.cpp
)
# The About dialog's template is a Designer document.
target_link_libraries(norvi_editorcontrols PUBLIC Qt6::UiTools)
# The program's four-part version shown in the About dialog.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/AboutDlg.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    NORVI_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    NORVI_VERSION_TEXT="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
# The tests read the real resource library from the program folder.
cmake_language(DEFER CALL add_dependencies editorcontrols_tests norviface)
# A resource library of damaged and small toolbars, beside the test program.
add_library(toolbarfixture MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/ToolBarFixture.cpp)
target_link_libraries(toolbarfixture PRIVATE norvi_platform_headers)
set_target_properties(toolbarfixture PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                                                         ${CMAKE_BINARY_DIR}/tests)
cmake_language(DEFER CALL add_dependencies editorcontrols_tests toolbarfixture)
# Clicks, hovering and signal checks in the tests.
find_package(Qt6 REQUIRED COMPONENTS Test)
cmake_language(DEFER CALL target_link_libraries editorcontrols_tests PRIVATE
    norvi_testsupport Qt6::Test)
