# The one version of every program: project(norvi VERSION ...) into a generated header.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/norvi/Version.h @ONLY)
add_library(norvi_version INTERFACE)
target_include_directories(norvi_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
