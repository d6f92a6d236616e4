# `cpack --config build/CPackConfig.cmake -B build/package` makes a .deb of what
# `cmake --install` lays out (App/Install.cmake), under /usr. Its dependencies are
# the Debian packages of the libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${APP_ID})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tidewell")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${APP_DISPLAY_NAME}, with the tools that publish its live updates")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tidewell <games@tidewell.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read at run time, not linked: the shared MIME database that types the bundle's files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "shared-mime-info")
include(CPack)
