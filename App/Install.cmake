# `cmake --install` lays out a runnable tree:
#   <prefix>/lib/<app id>/App and Resources/   the app package, as the program finds it
#   <prefix>/bin/<app id>                      a link to the program
#   <prefix>/share/applications/<app id>.desktop, registering the app's URL scheme
#   <prefix>/share/icons/hicolor/scalable/apps/<app id>.svg
# The application id and the display name come from the package's Info.json.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Info.json APP_INFO_JSON)
string(JSON APP_ID GET "${APP_INFO_JSON}" CFBundleIdentifier)
string(JSON APP_DISPLAY_NAME GET "${APP_INFO_JSON}" CFBundleName)
# The scheme is the package's first CFBundleURLTypes → CFBundleURLSchemes entry.
string(JSON APP_PACKAGE_URL_SCHEME ERROR_VARIABLE APP_NO_URL_SCHEME GET "${APP_INFO_JSON}" CFBundleURLTypes 0
       CFBundleURLSchemes 0)
if(APP_NO_URL_SCHEME)
  message(FATAL_ERROR "App/Resources/Info.json registers no URL scheme (CFBundleURLTypes): ${APP_NO_URL_SCHEME}")
endif()
set(APP_URL_SCHEME "${APP_PACKAGE_URL_SCHEME}" CACHE STRING "The custom URL scheme whose links open the app")

include(GNUInstallDirs)
set(APP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/${APP_ID})

install(TARGETS App RUNTIME DESTINATION ${APP_PACKAGE_DIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/App/Resources/ DESTINATION ${APP_PACKAGE_DIR}/Resources)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${APP_PACKAGE_DIR}/App \"\${bin}/${APP_ID}\" SYMBOLIC)")

# The entry names the program by its installed path, so it is written at install
# time, when the prefix (`cmake --install --prefix`) is known.
install(CODE "
  set(APP_ID \"${APP_ID}\")
  set(APP_DISPLAY_NAME \"${APP_DISPLAY_NAME}\")
  set(APP_URL_SCHEME \"${APP_URL_SCHEME}\")
  set(APP_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${APP_PACKAGE_DIR}/App\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${APP_ID}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/Desktop/app.desktop.in\" \"\${entry}\" @ONLY)")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/Desktop/app-icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${APP_ID}.svg)
