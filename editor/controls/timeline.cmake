# The timeline control with its thumbnails, levels, drags and context menus.
set(NORVI_TIMELINE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TimelineOwner.h
    ${CMAKE_CURRENT_LIST_DIR}/EditorMediaCtrl.h
    ${CMAKE_CURRENT_LIST_DIR}/EditorMediaCtrl.cpp
)
set(NORVI_TIMELINE_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/EditorMediaCtrlTest.cpp
)
# The engine's segment list, player and record types.
target_link_libraries(norvi_editorcontrols PUBLIC norvi_engine_api)
# The tests drive the control with the engine's own segment list.
cmake_language(DEFER CALL target_link_libraries editorcontrols_tests PRIVATE norvi_engine)
# The timeline over the real engine, host and player: the test program runs among links to
# the deliverables, where the engine finds the host.
find_package(Qt6 REQUIRED COMPONENTS Test)
norvi_add_test(NAME timeline_engine_tests LABEL gui BESIDE_COMPANIONS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/EditorMediaCtrlEngineTest.cpp
    LIBS norvi_editorcontrols norvi_testsupport norvi_testsupport_qt Qt6::Test
         norvi_qt_leak_suppressions)
add_dependencies(timeline_engine_tests norvicut norvihost norviplay norviaudio norviface)
