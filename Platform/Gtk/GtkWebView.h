#pragma once

// The web view on WebKitGTK 6.0: one WebKitWebView with its own user content
// manager, sharing the process's web context and network session. The content
// manager mirrors the configuration's user-content controller: its scripts
// (re-installed on every change; WebKit runs them from the next load) and the
// names of its message handlers, each message going to the handler that holds
// the name when it arrives.
//
// The forms the desktop engine has (and has not) for the runtime's settings:
//   - configuration: inline media, media without a gesture and element full screen
//     are WebKitSettings; the application name follows the engine's user agent
//     after one space (WebKit's own "with application details" would add a
//     version); app-bound domains and the content mode have no form;
//   - opacity and background colour: the view's background colour (transparent
//     when not opaque; the scroll view's colour stands in when the view has none);
//   - scroll view: "scroll disabled" is a user style sheet hiding the root's
//     overflow (scripts still scroll); "pinch zoom disabled" keeps pinches and
//     ctrl+scroll from WebKit's own handlers (the zoom level stays the app's to
//     set); bounces and forced bouncing (the engine draws no spring past the
//     edges), scroll indicators (overlay scrollbars that take no room), the
//     content inset and the indicators' insets (the page's scrolled area is the
//     view's; padding around it would be the page's own CSS), content-inset
//     adjustment (no safe area) and link previews have no form;
//   - device orientation and motion: WebKitGTK never asks (a desktop has no such
//     sensors), so that UI-delegate request never comes from here.

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Web/WebView.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkEventController GtkEventController;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform::gtk {

// webkit_user_style_sheet_unref, for a handle declared where no WebKit header is seen.
void unrefUserStyleSheet(WebKitUserStyleSheet* sheet);

class GtkSchemeTask;
class GtkWebContext;
class SubFrameNavigations;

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
    void reload() override;
    void stopLoading() override;
    std::string url() const override;
    bool canGoBack() const override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion = {}) override;
    // The WebKit setting "enable-developer-extras".
    void setInspectable(bool inspectable) override;
    bool isInspectable() const override;
    // The cookie store of the context's network session.
    std::shared_ptr<WebCookieStore> cookieStore() const override { return cookieStore_; }
    // The keyboard focus of the view's window goes to the page.
    void becomeFirstResponder() override;
    bool isFirstResponder() const override;

    // The widget a window shows.
    GtkWidget* widget() const;
    // The widget showing a platform view; nullptr for a view GTK cannot show.
    static GtkWidget* widgetOf(const View* view);

    // The GtkWebView wrapping a native view; nullptr once that one is gone.
    static GtkWebView* owning(WebKitWebView* view);
    // Hands a request of the page to the handler of its scheme. False when this
    // view has no handler for it.
    bool startSchemeTask(WebKitURISchemeRequest* request);

protected:
    void appearanceChanged() override;
    void customUserAgentChanged() override;
    void scrollViewChanged() override;

private:
    struct OpenTask {
        std::shared_ptr<SchemeHandler> handler;
        std::weak_ptr<GtkSchemeTask> task;
    };
    class ContentMirror;
    // The engine's navigation and load signals (GtkWebViewNavigation.cpp).
    class NavigationSignals;
    // New-window and permission requests (GtkWebViewRequests.cpp).
    static void connectPageRequests(WebKitWebView* view, GtkWebView& owner);
    // The settings from the configuration (GtkWebViewSettings.cpp).
    void applyConfiguration();

    void installUserScripts();
    void registerMessageHandler(const std::string& name);
    void unregisterMessageHandler(const std::string& name);
    void deliverMessage(const std::string& name, const std::string& bodyJson) const;

    WebViewConfiguration configuration_;
    std::shared_ptr<WebCookieStore> cookieStore_;
    GObjectPtr<WebKitUserContentManager> contentManager_;
    std::unique_ptr<SubFrameNavigations> subFrameNavigations_;
    GObjectPtr<WebKitWebView> view_;
    std::shared_ptr<ContentMirror> mirror_;
    std::shared_ptr<NavigationSignals> navigation_;
    // The scroll view's settings that are a style sheet; nullptr when none applies.
    GlibHandle<WebKitUserStyleSheet, unrefUserStyleSheet> scrollStyleSheet_;
    // Keep pinches and ctrl+scroll from zooming; empty while zooming is allowed.
    std::vector<GtkEventController*> zoomBlockers_;
    // Handler name to its "script-message-received" connection.
    std::map<std::string, unsigned long> messageSignals_;
    std::vector<OpenTask> openTasks_;
};

} // namespace platform::gtk
