# Time displays, the operation range holder, the preview window and its hidden container.
set(NORVI_TIME_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlayerTimeCtrl.h
    ${CMAKE_CURRENT_LIST_DIR}/PlayerTimeCtrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UpDownCtrl.h
    ${CMAKE_CURRENT_LIST_DIR}/UpDownCtrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorTimeCtrl.h
    ${CMAKE_CURRENT_LIST_DIR}/EditorTimeCtrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OperateInfo.h
    ${CMAKE_CURRENT_LIST_DIR}/OperateInfo.cpp
)
set(NORVI_TIME_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/TimeCtrlTest.cpp
)
# The preview window and the container need the Qt bridge's platform windows.
list(APPEND NORVI_TIME_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlayWnd.h
    ${CMAKE_CURRENT_LIST_DIR}/PlayWnd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContainerWnd.h
    ${CMAKE_CURRENT_LIST_DIR}/ContainerWnd.cpp
)
list(APPEND NORVI_TIME_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/PlayWndTest.cpp)
# The preview with the real engine, host and player: the test program runs among links
# to the deliverables, where the engine finds the host.
norvi_add_test(NAME preview_window_tests LABEL gui BESIDE_COMPANIONS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PlayWndPreviewTest.cpp
    LIBS norvi_editorcontrols norvi_engine_api norvi_testsupport norvi_testsupport_qt
         norvi_qt_leak_suppressions)
add_dependencies(preview_window_tests norvicut norvihost norviplay norviaudio)
