# norvi edit and norvi narrate: batch editing and narration through the engine library,
# which they load from the program's folder as the editor does.
target_sources(norvicommands PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AudioDubbing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineLibrary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NarrateCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScratchFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimeArgument.cpp)
target_link_libraries(norvicommands PRIVATE norvi_player_api)
# Dubbing from any audio file, which the editor looks up in the commands library.
add_library(norvi_commands_api INTERFACE)
target_include_directories(norvi_commands_api INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(norvicommands PRIVATE norvi_commands_api)
add_dependencies(norvi norvicut)

norvi_add_test(NAME edit_tools_tests LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/EditCommandTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../tests/SpeechSpliceCommandTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TimeArgument.cpp
    LIBS norvi_testsupport norvi_speechcodec)
target_include_directories(edit_tools_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(edit_tools_tests norvi)
# Narration runs through the preview player: the host, the player and the audio library.
add_dependencies(edit_tools_tests norvihost norviplay norviaudio)
