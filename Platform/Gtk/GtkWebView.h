#pragma once

// The web view on WebKitGTK 6.0: one WebKitWebView with its own user content
// manager, sharing the process's web context and network session. The content
// manager mirrors the configuration's user-content controller: its scripts
// (re-installed on every change; WebKit runs them from the next load) and the
// names of its message handlers, each message going to the handler that holds
// the name when it arrives.

#include "Platform/WebView.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform::gtk {

class GtkSchemeTask;
class GtkWebContext;

class GtkWebView final : public WebView {
public:
    // Registers the configuration's schemes on the context first: WebKit gives a
    // view only the schemes its context knew when the view was created.
    GtkWebView(GtkWebContext& context, WebViewConfiguration configuration);
    // Stops the scheme tasks still open and detaches from the native view, which
    // lives on while a window shows it.
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    void loadUrl(const std::string& url) override;
    std::string url() const override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion = {}) override;
    // The WebKit setting "enable-developer-extras".
    void setInspectable(bool inspectable) override;
    bool isInspectable() const override;
    // The cookie store of the context's network session.
    std::shared_ptr<WebCookieStore> cookieStore() const override { return cookieStore_; }

    // The widget a window shows.
    GtkWidget* widget() const;
    // The widget showing a platform view; nullptr for a view GTK cannot show.
    static GtkWidget* widgetOf(const View* view);

    // The GtkWebView wrapping a native view; nullptr once that one is gone.
    static GtkWebView* owning(WebKitWebView* view);
    // Hands a request of the page to the handler of its scheme. False when this
    // view has no handler for it.
    bool startSchemeTask(WebKitURISchemeRequest* request);

private:
    struct OpenTask {
        std::shared_ptr<SchemeHandler> handler;
        std::weak_ptr<GtkSchemeTask> task;
    };
    class ContentMirror;

    void installUserScripts();
    void registerMessageHandler(const std::string& name);
    void unregisterMessageHandler(const std::string& name);
    void deliverMessage(const std::string& name, const std::string& bodyJson) const;

    WebViewConfiguration configuration_;
    std::shared_ptr<WebCookieStore> cookieStore_;
    WebKitUserContentManager* contentManager_;
    WebKitWebView* view_;
    std::shared_ptr<ContentMirror> mirror_;
    // Handler name to its "script-message-received" connection.
    std::map<std::string, unsigned long> messageSignals_;
    std::vector<OpenTask> openTasks_;
};

} // namespace platform::gtk
