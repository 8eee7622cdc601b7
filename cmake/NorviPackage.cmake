# The Debian package (cpack -G DEB, or scripts/package.sh): what the install rules put under
# the prefix, installed under /usr, with its dependencies found from the shared libraries.
set(NORVI_PACKAGE_MAINTAINER "Norvi developers <developers@norvi.invalid>"
    CACHE STRING "Maintainer named in the package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NORVI_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor of screen recordings with speech")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Norvi edits screen recordings (.nrf): it plays them with sound, deletes, cuts,
copies and pastes stretches of the screen and the speech, inserts other
recordings, names segments, sets markers, dubs and narrates speech, and saves.

This package holds the editor norvistudio and the command-line tool norvi.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Every dependency comes from the libraries the programs and companions link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries live in the program folder, not on the system's search path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Links open in the browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
