/*
 * Wraps one native WebKitWebView and keeps its content manager in step with the configuration's
 * user-content controller. The constructor builds the content manager first, then the native view
 * on top of it, then the signal connections; the destructor undoes these so that a native view
 * still shown in a window finds no way back here. Script messages travel from a signal connection
 * per handler name to the controller's handler, and scheme requests go to the configured handlers
 * as tasks tracked until they expire. Loads started here are announced to the navigation signals,
 * which otherwise would have to work out the target frame.
 */
#include "Platform/Gtk/GtkWebView.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/GtkSchemeTask.h"
#include "Platform/Gtk/GtkScriptDialogs.h"
#include "Platform/Gtk/GtkUserScripts.h"
#include "Platform/Gtk/GtkWebContext.h"
#include "Platform/Gtk/GtkWebCookieStore.h"
#include "Platform/Gtk/GtkWebViewNavigation.h"
#include "Platform/Gtk/SubFrameNavigations.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace platform::gtk {

namespace {

// The key under which a native view points back at its GtkWebView.
constexpr const char* ownerKey = "platform-gtk-web-view";

// JSON text of a value; "null" for undefined, nullopt when the value has no JSON form.
std::optional<std::string> jsonOf(JSCValue* value)
{
    // Tested first because undefined has no JSON text: without this, a script that returns nothing
    // would end as an unsupported result.
    if (jsc_value_is_undefined(value))
        return "null";
    GlibText json(jsc_value_to_json(value, 0));
    if (!json)
        return std::nullopt;
    return std::string(json.get());
}

// Exactly one of the two counts: with a null value the error must be set, since its message is
// read; with a value the error is ignored.
ScriptResult scriptResult(JSCValue* value, GError* error)
{
    if (!value) {
        bool unsupported = g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
        return unexpected(javaScriptError(unsupported ? JavaScriptErrorCode::resultTypeUnsupported
                                                      : JavaScriptErrorCode::exceptionOccurred,
                                          error->message));
    }
    if (auto json = jsonOf(value))
        return std::move(*json);
    return unexpected(
        javaScriptError(JavaScriptErrorCode::resultTypeUnsupported, "the script's result has no JSON form"));
}

// Takes back the completion that evaluateJavaScript allocated, runs it once and frees it on
// return. Only the native view is touched, so this works even when the GtkWebView has gone in the
// meantime.
void finishEvaluation(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WebView::ScriptCompletion> completion(static_cast<WebView::ScriptCompletion*>(data));
    GError* failure = nullptr;
    GObjectPtr<JSCValue> value(adopt,
                               webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure));
    GlibError error(failure);
    (*completion)(scriptResult(value.get(), error.get()));
}

// User data of one message connection, owned by its closure: disconnecting the signal deletes it.
struct MessageRoute {
    const GtkWebView* view;
    std::string name;
};

} // namespace

// Hears the controller's changes for as long as the view lives (the controller
// holds it weakly).
class GtkWebView::ContentMirror final : public UserContentController::Observer {
public:
    explicit ContentMirror(GtkWebView& view) : view_(view) {}
    void userScriptsChanged() override { view_.installUserScripts(); }
    void scriptMessageHandlerAdded(const std::string& name) override { view_.registerMessageHandler(name); }
    void scriptMessageHandlerRemoved(const std::string& name) override { view_.unregisterMessageHandler(name); }

private:
    // A plain reference suffices because the view owns the mirror.
    GtkWebView& view_;
};

GtkWebView::GtkWebView(GtkWebContext& context, WebViewConfiguration configuration)
    : configuration_(std::move(configuration)), cookieStore_(context.cookieStore()),
      contentManager_(adopt, webkit_user_content_manager_new()),
      subFrameNavigations_(std::make_unique<SubFrameNavigations>(contentManager_.get())),
      mirror_(std::make_shared<ContentMirror>(*this))
{
    for (const auto& [scheme, handler] : configuration_.schemeHandlers)
        context.registerScheme(scheme);
    // A reference into the configuration, so the default controller made below is stored there.
    // installUserScripts and deliverMessage dereference that pointer unchecked and depend on it.
    auto& content = configuration_.userContentController;
    if (!content)
        content = std::make_shared<UserContentController>();
    installUserScripts();
    for (const auto& name : content->scriptMessageHandlerNames())
        registerMessageHandler(name);
    content->addObserver(mirror_);

    // These three properties can be set only while the object is constructed, which is why the
    // content manager must exist by now. A new widget's reference is floating; sinking it makes it
    // one this class owns, so the view outlives its removal from a window.
    view_ = GObjectPtr<WebKitWebView>(
        adopt,
        WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.context(),
                                                       "network-session", context.networkSession(),
                                                       "user-content-manager", contentManager_.get(), nullptr))));
    // A bare pointer without ownership, read by owning(); the destructor has to clear it.
    g_object_set_data(G_OBJECT(view_.get()), ownerKey, this);
    SubFrameNavigations::enableNavigationEvents(webkit_web_view_get_settings(view_.get()));
    connectScriptDialogs(view_.get(), *this);
    navigation_ = NavigationSignals::connect(*this);
    connectPageRequests(view_.get(), *this);
    applyConfiguration();
}

GtkWebView::~GtkWebView()
{
    g_object_set_data(G_OBJECT(view_.get()), ownerKey, nullptr);
    // The native view may live on in a window: nothing of it may call in here any more.
    navigation_.reset();
    // Handlers are matched by the address given as their data. Some may have been connected with
    // the WebView base pointer, so both forms are disconnected.
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), static_cast<WebView*>(this));
    for (GtkEventController* blocker : zoomBlockers_)
        gtk_widget_remove_controller(widget(), blocker);
    if (scrollStyleSheet_)
        webkit_user_content_manager_remove_style_sheet(contentManager_.get(), scrollStyleSheet_.get());
    // Tasks that have already expired are skipped, and a handler hears stopTask only if stop()
    // returns true.
    for (const auto& open : openTasks_) {
        auto task = open.task.lock();
        if (task && task->stop())
            open.handler->stopTask(task);
    }
    // Each call erases its entry, so the loop takes the first one anew instead of iterating over a
    // map that changes.
    while (!messageSignals_.empty())
        unregisterMessageHandler(messageSignals_.begin()->first);
    // The view and its content manager go before the members below them do.
    view_.reset();
    contentManager_.reset();
}

void GtkWebView::loadUrl(const std::string& url)
{
    // The load has to start before url() is read: beforehand the view would still give the earlier
    // page's URI, and the expectation would not match the coming decision.
    webkit_web_view_load_uri(view_.get(), url.c_str());
    // The view's URI is now the pending load's, as WebKit spells it in its decision.
    navigation_->expectLoad(this->url());
}

void GtkWebView::reload()
{
    navigation_->expectLoad(url());
    webkit_web_view_reload(view_.get());
}

void GtkWebView::stopLoading() { webkit_web_view_stop_loading(view_.get()); }

void GtkWebView::becomeFirstResponder() { gtk_widget_grab_focus(widget()); }

bool GtkWebView::isFirstResponder() const { return gtk_widget_is_focus(widget()); }

std::string GtkWebView::url() const
{
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
}

bool GtkWebView::canGoBack() const { return webkit_web_view_can_go_back(view_.get()); }

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion)
{
    // Ownership passes to finishEvaluation. Without a completion no callback is given, so nothing
    // is allocated that would need freeing.
    auto* pending = completion ? new ScriptCompletion(std::move(completion)) : nullptr;
    // The explicit length lets the script contain null characters. The null arguments select the
    // page's own script world, no source URI and no cancellation.
    webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, pending ? finishEvaluation : nullptr, pending);
}

void GtkWebView::setInspectable(bool inspectable)
{
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_.get()), inspectable);
}

bool GtkWebView::isInspectable() const
{
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_.get()));
}

void GtkWebView::installUserScripts()
{
    // This also removes the script of SubFrameNavigations, so that one must be put back on every
    // change, ahead of the configuration's scripts.
    webkit_user_content_manager_remove_all_scripts(contentManager_.get());
    subFrameNavigations_->installScript();
    for (const auto& script : configuration_.userContentController->userScripts())
        for (const auto& native : nativeUserScripts(script))
            webkit_user_content_manager_add_script(contentManager_.get(), native.get());
}

void GtkWebView::registerMessageHandler(const std::string& name)
{
    // A second connection for the same name would deliver each message twice, and its id would
    // overwrite the first one's in the map.
    if (messageSignals_.contains(name))
        return;
    // The name becomes the signal's detail: for "log" the connection is to
    // "script-message-received::log" and hears no other handler's messages.
    std::string signal = "script-message-received::" + name;
    messageSignals_[name] = g_signal_connect_data(
        contentManager_.get(), signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* body, gpointer data) {
            auto* route = static_cast<MessageRoute*>(data);
            // A body with no JSON form arrives as "null", just as undefined does.
            route->view->deliverMessage(route->name, jsonOf(body).value_or("null"));
        }),
        new MessageRoute{this, name}, [](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); },
        G_CONNECT_DEFAULT);
    // Registered only after the signal is connected, so no message can arrive unheard in between.
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), name.c_str(), nullptr);
}

void GtkWebView::unregisterMessageHandler(const std::string& name)
{
    auto found = messageSignals_.find(name);
    if (found == messageSignals_.end())
        return;
    webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), name.c_str(), nullptr);
    g_signal_handler_disconnect(contentManager_.get(), found->second);
    // The name may be a reference to this entry's own key, as it is when the destructor calls, so
    // it must not be read after the erase.
    messageSignals_.erase(found);
}

void GtkWebView::deliverMessage(const std::string& name, const std::string& bodyJson) const
{
    // A handler whose owner has gone keeps its name until removed; its messages go nowhere.
    if (auto handler = configuration_.userContentController->scriptMessageHandler(name))
        handler->didReceiveScriptMessage({name, bodyJson});
}

GtkWidget* GtkWebView::widget() const { return GTK_WIDGET(view_.get()); }

GtkWidget* GtkWebView::widgetOf(const View* view)
{
    // The cast yields nullptr for a null view as well as for another kind of view.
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
    // Entries whose task has gone are dropped here, at each new request, which keeps the list from
    // growing with every request served.
    std::erase_if(openTasks_, [](const OpenTask& open) { return open.task.expired(); });
    auto task = std::make_shared<GtkSchemeTask>(request);
    // The list holds the task weakly, so it does not prolong its life: whoever else shares it,
    // such as the handler, must keep it while it is being answered.
    openTasks_.push_back({handler->second, task});
    handler->second->startTask(task);
    return true;
}

} // namespace platform::gtk
