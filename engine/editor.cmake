# The engine library norvicut: CEditor, the preview bridge and the two exports, nothing
# else visible.
set(NORVICUT_EXPORTS ${CMAKE_CURRENT_BINARY_DIR}/norvicut.map)
file(WRITE ${NORVICUT_EXPORTS}
    "{\n  global: ATNewInstance; ATDeleteInstance;\n  local: *;\n};\n")

add_library(norvicut SHARED
    ${CMAKE_CURRENT_LIST_DIR}/ComponentContainer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorExports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Player.cpp)
target_link_libraries(norvicut PRIVATE norvi_engine norvi_player_api)
set_target_properties(norvicut PROPERTIES
    PREFIX "" OUTPUT_NAME norvicut
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${NORVICUT_EXPORTS})
target_link_options(norvicut PRIVATE
    -Wl,--version-script=${NORVICUT_EXPORTS} ${NORVI_NO_UNDEFINED})

# Both load norvicut (and through it the host) from the program's folder, as the editor
# does, so they run among links to the deliverables.
norvi_add_test(NAME editor_engine_tests LABEL integration BESIDE_COMPANIONS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/EditorTest.cpp
    LIBS norvi_engine norvi_testsupport)
norvi_add_test(NAME player_bridge_tests LABEL integration BESIDE_COMPANIONS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PlayerBridgeTest.cpp
    LIBS norvi_engine norvi_player_api norvi_testsupport)
foreach(test editor_engine_tests player_bridge_tests)
    add_dependencies(${test} norvicut)
    add_dependencies(${test} norvihost norviplay norviaudio)
endforeach()
# Tests paced by the clock (label realtime as well).
norvi_realtime_tests(player_bridge_tests integration [=[^PlayerBridgeTest\.(PlaybackReportsToTheNotifyWindow|NarrationReplaces)]=])
