#include "Platform/Gtk/GtkWebView.h"

#include "Platform/Gtk/GtkSchemeTask.h"
#include "Platform/Gtk/GtkWebContext.h"
#include "Platform/Gtk/JavaScriptError.h"

#include <webkit/webkit.h>

#include <algorithm>

namespace platform::gtk {

namespace {

// The key under which a native view points back at its GtkWebView.
constexpr const char* ownerKey = "platform-gtk-web-view";

// JSON text of a value; "null" for undefined, nullopt when the value has no JSON form.
std::optional<std::string> jsonOf(JSCValue* value)
{
    if (jsc_value_is_undefined(value))
        return "null";
    char* json = jsc_value_to_json(value, 0);
    if (!json)
        return std::nullopt;
    std::string text = json;
    g_free(json);
    return text;
}

ScriptResult scriptResult(JSCValue* value, GError* error)
{
    if (!value) {
        bool unsupported = g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
        return {std::nullopt, Error{javaScriptErrorDomain,
                                    unsupported ? javaScriptResultTypeUnsupported : javaScriptExceptionOccurred,
                                    error->message}};
    }
    if (auto json = jsonOf(value))
        return {std::move(json), std::nullopt};
    return {std::nullopt, Error{javaScriptErrorDomain, javaScriptResultTypeUnsupported,
                                "the script's result has no JSON form"}};
}

void finishEvaluation(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WebView::ScriptCompletion> completion(static_cast<WebView::ScriptCompletion*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult answer = scriptResult(value, error);
    g_clear_object(&value);
    g_clear_error(&error);
    (*completion)(answer);
}

struct MessageRoute {
    std::string name;
    std::shared_ptr<ScriptMessageHandler> handler;
};

void deliverMessage(WebKitUserContentManager*, JSCValue* body, gpointer data)
{
    auto* route = static_cast<MessageRoute*>(data);
    route->handler->didReceiveScriptMessage({route->name, jsonOf(body).value_or("null")});
}

WebKitUserScript* nativeScript(const UserScript& script)
{
    return webkit_user_script_new(
        script.source.c_str(),
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime == UserScriptInjectionTime::atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
}

} // namespace

GtkWebView::GtkWebView(GtkWebContext& context, WebViewConfiguration configuration)
    : configuration_(std::move(configuration)), contentManager_(webkit_user_content_manager_new())
{
    for (const auto& [scheme, handler] : configuration_.schemeHandlers)
        context.registerScheme(scheme);
    for (const auto& script : configuration_.userScripts)
        addUserScript(script);
    for (const auto& [name, handler] : configuration_.messageHandlers) {
        webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str(), nullptr);
        std::string signal = "script-message-received::" + name;
        messageSignals_.push_back(g_signal_connect_data(
            contentManager_, signal.c_str(), G_CALLBACK(deliverMessage), new MessageRoute{name, handler},
            [](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, G_CONNECT_DEFAULT));
    }

    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                                           "web-context", context.context(),
                                                           "network-session", context.networkSession(),
                                                           "user-content-manager", contentManager_,
                                                           nullptr)));
    g_object_set_data(G_OBJECT(view_), ownerKey, this);
}

GtkWebView::~GtkWebView()
{
    g_object_set_data(G_OBJECT(view_), ownerKey, nullptr);
    for (const auto& open : openTasks_) {
        auto task = open.task.lock();
        if (task && task->stop())
            open.handler->stopTask(task);
    }
    for (unsigned long id : messageSignals_)
        g_signal_handler_disconnect(contentManager_, id);
    for (const auto& [name, handler] : configuration_.messageHandlers)
        webkit_user_content_manager_unregister_script_message_handler(contentManager_, name.c_str(), nullptr);
    g_object_unref(view_);
    g_object_unref(contentManager_);
}

void GtkWebView::loadUrl(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

std::string GtkWebView::url() const
{
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion)
{
    auto* pending = completion ? new ScriptCompletion(std::move(completion)) : nullptr;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, pending ? finishEvaluation : nullptr, pending);
}

void GtkWebView::addUserScript(const UserScript& script)
{
    WebKitUserScript* native = nativeScript(script);
    webkit_user_content_manager_add_script(contentManager_, native);
    webkit_user_script_unref(native);
}

GtkWidget* GtkWebView::widget() const { return GTK_WIDGET(view_); }

GtkWidget* GtkWebView::widgetOf(const View* view)
{
    auto* webView = dynamic_cast<const GtkWebView*>(view);
    return webView ? webView->widget() : nullptr;
}

GtkWebView* GtkWebView::owning(WebKitWebView* view)
{
    return view ? static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), ownerKey)) : nullptr;
}

bool GtkWebView::startSchemeTask(WebKitURISchemeRequest* request)
{
    auto handler = configuration_.schemeHandlers.find(webkit_uri_scheme_request_get_scheme(request));
    if (handler == configuration_.schemeHandlers.end())
        return false;
    std::erase_if(openTasks_, [](const OpenTask& open) { return open.task.expired(); });
    auto task = std::make_shared<GtkSchemeTask>(request);
    openTasks_.push_back({handler->second, task});
    handler->second->startTask(task);
    return true;
}

} // namespace platform::gtk
