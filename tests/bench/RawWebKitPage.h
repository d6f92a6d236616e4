#pragma once

// The engine alone, for the reference runs: a WebKitWebView with a web context and
// an ephemeral network session of its own, in a window of its own, a custom scheme
// answered from memory and script-message handlers that call straight into C++
// ("report" among them, as tests/bench/PageTiming.h has it). Nothing of the runtime
// stands in between; GTK must be initialised (installing the GTK backend does it).
// It lives as long as the process.

#include "tests/bench/PageTiming.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace bench_support {

class RawWebKitPage {
public:
    // A message body, handed over as the engine gives it.
    using MessageHandler = std::function<void(JSCValue* body)>;

    explicit RawWebKitPage(std::string scheme) : scheme_(std::move(scheme))
    {
        context_ = webkit_web_context_new();
        session_ = webkit_network_session_new_ephemeral();
        content_ = webkit_user_content_manager_new();
        webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), answerRequest, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session_,
                                             "user-content-manager", content_, nullptr));
        window_ = gtk_window_new();
        // The size the backend gives its windows.
        gtk_window_set_default_size(GTK_WINDOW(window_), 1024, 768);
        gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
        gtk_window_present(GTK_WINDOW(window_));
        handleMessages("report", [this](JSCValue* body) { reports_.add(jsonOf(body)); });
    }
    RawWebKitPage(const RawWebKitPage&) = delete;
    RawWebKitPage& operator=(const RawWebKitPage&) = delete;

    // Serves these bytes at the path (from "/") with the content type.
    void serve(const std::string& path, const std::string& contentType, const std::string& bytes)
    {
        resources_[path] = {contentType,
                            std::shared_ptr<GBytes>(g_bytes_new(bytes.data(), bytes.size()), g_bytes_unref)};
    }

    // Registered before the page loads: the page posts with
    // window.webkit.messageHandlers.<name>.postMessage(body).
    void handleMessages(const std::string& name, MessageHandler handler)
    {
        auto& kept = handlers_[name] = std::move(handler);
        std::string signal = "script-message-received::" + name;
        g_signal_connect(content_, signal.c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* body, gpointer data) {
                             (*static_cast<MessageHandler*>(data))(body);
                         }),
                         &kept);
        webkit_user_content_manager_register_script_message_handler(content_, name.c_str(), nullptr);
    }

    // Loads the page at the path and waits for its "ready".
    void start(const std::string& path)
    {
        webkit_web_view_load_uri(view_, (scheme_ + "://bench" + path).c_str());
        reports_.expectReady("raw");
    }

    void evaluate(const std::string& script)
    {
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    PageReports& reports() { return reports_; }
    std::size_t requestsServed() const { return requestsServed_; }

    // A message body as JSON text.
    static std::string jsonOf(JSCValue* body)
    {
        char* json = jsc_value_to_json(body, 0);
        std::string text = json ? json : "null";
        g_free(json);
        return text;
    }

private:
    struct Resource {
        std::string contentType;
        std::shared_ptr<GBytes> bytes;
    };

    static void answerRequest(WebKitURISchemeRequest* request, gpointer data)
    {
        auto& self = *static_cast<RawWebKitPage*>(data);
        auto found = self.resources_.find(webkit_uri_scheme_request_get_path(request));
        if (found == self.resources_.end()) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        ++self.requestsServed_;
        GBytes* bytes = found->second.bytes.get();
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                         found->second.contentType.c_str());
        g_object_unref(stream);
    }

    std::string scheme_;
    WebKitWebContext* context_;
    WebKitNetworkSession* session_;
    WebKitUserContentManager* content_;
    WebKitWebView* view_;
    GtkWidget* window_;
    std::map<std::string, Resource> resources_;
    std::map<std::string, MessageHandler> handlers_;
    PageReports reports_;
    std::size_t requestsServed_ = 0;
};

} // namespace bench_support
