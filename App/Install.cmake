# `cmake --install` lays out a runnable tree, with every program stripped:
#   <prefix>/lib/<app id>/App and Resources/   the app package, as the program finds it
#   <prefix>/bin/<app id>                      a link to the program
#   <prefix>/bin/keelson-bundle, keelson-update-server    the studio's tools
#   <prefix>/share/man/man1/keelson-bundle.1, keelson-update-server.1    their --help
#   <prefix>/share/applications/<app id>.desktop, registering the app's URL scheme
#   <prefix>/share/icons/hicolor/scalable/apps/<app id>.svg
# The application id and the display name (CFBundleDisplayName, else CFBundleName)
# come from the package's Info.json. Included after the tools' folders, whose
# programs it installs.
set(APP_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
file(READ ${APP_SOURCE_DIR}/Resources/Info.json APP_INFO_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${APP_SOURCE_DIR}/Resources/Info.json)
string(JSON APP_ID GET "${APP_INFO_JSON}" CFBundleIdentifier)
string(JSON APP_DISPLAY_NAME ERROR_VARIABLE no_display_name GET "${APP_INFO_JSON}" CFBundleDisplayName)
if(no_display_name)
  string(JSON APP_DISPLAY_NAME GET "${APP_INFO_JSON}" CFBundleName)
endif()
# The scheme is the package's first CFBundleURLTypes → CFBundleURLSchemes entry.
string(JSON APP_PACKAGE_URL_SCHEME ERROR_VARIABLE APP_NO_URL_SCHEME GET "${APP_INFO_JSON}" CFBundleURLTypes 0
       CFBundleURLSchemes 0)
if(APP_NO_URL_SCHEME)
  message(FATAL_ERROR "App/Resources/Info.json registers no URL scheme (CFBundleURLTypes): ${APP_NO_URL_SCHEME}")
endif()
set(APP_URL_SCHEME "${APP_PACKAGE_URL_SCHEME}" CACHE STRING "The custom URL scheme whose links open the app")

include(GNUInstallDirs)
set(APP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/${APP_ID})

# install_stripped(<target> <destination>): the program without its symbols and
# debugging sections, whether or not `cmake --install` was given --strip (the
# all-in-one App is some hundred megabytes with them).
function(install_stripped target destination)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${installed}\" COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

install_stripped(App ${APP_PACKAGE_DIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/App/Resources/ DESTINATION ${APP_PACKAGE_DIR}/Resources)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${APP_PACKAGE_DIR}/App \"\${bin}/${APP_ID}\" SYMBOLIC)")

install_stripped(keelson-bundle ${CMAKE_INSTALL_BINDIR})
install_stripped(keelson-update-server ${CMAKE_INSTALL_BINDIR})

# Each tool's manual page is its --help, made when the tool is built.
find_program(HELP2MAN help2man REQUIRED)
set(keelson-bundle_SUMMARY "pack, sign and publish web bundles for the live updater")
set(keelson-update-server_SUMMARY "the reference update server of the live updater")
set(man_pages)
foreach(tool keelson-bundle keelson-update-server)
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            "--name=${${tool}_SUMMARY}" --output=${page} $<TARGET_FILE:${tool}>
    DEPENDS ${tool}
    COMMENT "Writing the manual page of ${tool}")
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The entry names the program by its installed path, so it is written at install
# time, when the prefix (`cmake --install --prefix`) is known.
install(CODE "
  set(APP_ID \"${APP_ID}\")
  set(APP_DISPLAY_NAME \"${APP_DISPLAY_NAME}\")
  set(APP_URL_SCHEME \"${APP_URL_SCHEME}\")
  set(APP_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${APP_PACKAGE_DIR}/App\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${APP_ID}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${APP_SOURCE_DIR}/Desktop/app.desktop.in\" \"\${entry}\" @ONLY)")
install(FILES ${APP_SOURCE_DIR}/Desktop/app-icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${APP_ID}.svg)
