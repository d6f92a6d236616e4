// The child process of the reference start-up: WebKitGTK used directly, as small
// as a program showing a page from a custom scheme can be. A window with a web view
// loads app://bench/index.html, the scheme answering each request with the file of
// that path under PUBLIC_DIR. Prints "loaded" when the load has finished, then ends
// at once.
//
//   bench_EngineStartupRawHost PUBLIC_DIR

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void answerFromFolder(WebKitURISchemeRequest* request, gpointer folder)
{
    const std::string path = webkit_uri_scheme_request_get_path(request);
    GFile* file = g_file_new_for_path((static_cast<const char*>(folder) + path).c_str());
    GError* error = nullptr;
    GFileInputStream* stream = path.find("..") == std::string::npos ? g_file_read(file, nullptr, &error) : nullptr;
    if (stream) {
        gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
        gchar* mime = g_content_type_get_mime_type(type);
        webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, mime);
        g_free(mime);
        g_free(type);
        g_object_unref(stream);
    } else {
        if (!error)
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    g_object_unref(file);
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
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                              session, nullptr));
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
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://bench/index.html");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 1;
}
