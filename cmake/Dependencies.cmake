# Third-party libraries. Their headers are system includes so our warnings stay ours.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
# GTK 4 cannot place a top-level window; on X11 the GTK backend moves its modal
# windows with Xlib (the end-to-end tests read window positions with it too).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The shared cookie jar: RFC 6265 cookies in SQLite, the cookie type WebKitGTK takes.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
# Big integers for the updater's RSA public key (and its digests and ciphers).
find_package(OpenSSL 3 REQUIRED)
find_package(RapidJSON REQUIRED)
# Bundle archives (zip) of the updater.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# Brotli-compressed files of manifest bundles; the bundle tool writes them.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
# The reference update server: HTTP (Debian builds cpp-httplib as a library; the
# integration tests' loopback servers use it too) and its database.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# Its PostgreSQL store, where several instances share one database.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

# pkg-config targets already mark their include folders as system includes;
# RapidJSON's config only gives a variable.
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
add_library(AppShell::rapidjson ALIAS rapidjson)
target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

if(APP_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Compressed answers the loopback servers send.
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
endif()
if(APP_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
