// The child process of the reference start-up: WebKitGTK used directly, as small
// as a program showing a page from a custom scheme can be. A window with a web view
// loads app://bench/index.html, the scheme answering each request at once with the
// bytes of the file of that path under PUBLIC_DIR, read into memory. Prints "loaded"
// when the load has finished, then ends at once (status 1 when the load failed).
//
//   bench_EngineStartupRawHost PUBLIC_DIR

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The start page's three kinds of file; a look-up in the system's MIME database
// would cost more than the rest of the answer.
const char* contentTypeOf(const std::string& path)
{
    if (path.ends_with(".html"))
        return "text/html";
    if (path.ends_with(".css"))
        return "text/css";
    return path.ends_with(".js") ? "text/javascript" : "application/octet-stream";
}

void answerFromFolder(WebKitURISchemeRequest* request, gpointer folder)
{
    const std::string path = webkit_uri_scheme_request_get_path(request);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (path.find("..") == std::string::npos &&
        g_file_get_contents((static_cast<const char*>(folder) + path).c_str(), &contents, &length, &error)) {
        GBytes* bytes = g_bytes_new_take(contents, length);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), contentTypeOf(path));
        g_object_unref(stream);
        g_bytes_unref(bytes);
        return;
    }
    if (!error)
        error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PUBLIC_DIR\n", argv[0]);
        return 2;
    }
    gtk_init();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", answerFromFolder, argv[1], nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session, nullptr));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768); // the size the backend gives its windows
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::puts("loaded");
                             std::fflush(stdout);
                             _exit(0);
                         }
                     }),
                     nullptr);
    // A failed load finishes too: it must not count.
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer) -> gboolean { _exit(1); }), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://bench/index.html");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 1;
}
