# The narration panel's bitmap toolbar and slider.
set(NORVI_DUBCONTROLS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AtSliderCtrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NrvToolBarEx.cpp
)
set(NORVI_DUBCONTROLS_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/DubControlsTest.cpp)
# Geometry, hit-testing and the trackbar messages live in the editor's core.
target_link_libraries(norvi_editorcontrols PUBLIC norvi_editorcore)
