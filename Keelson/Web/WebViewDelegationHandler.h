#pragma once

// The one object through which the web view talks back to the runtime: its
// navigation delegate (which navigations stay in the view, the error page, the
// reset after a crash of the page's process), its UI delegate (the page's dialogs,
// the synchronous prompt channel, new windows, permissions) and the handler of the
// page's "bridge" messages. Everything it does for the bridge goes through a weak
// reference; without a bridge each callback gives its default answer.

#include "Keelson/Bridge/BridgeCollaborators.h"
#include "Keelson/Events/KELNotifications.h"
#include "Platform/Web/UserContentController.h"
#include "Platform/Web/WebView.h"

#include <memory>
#include <string>

namespace keelson {

class KeelsonBridge;

// Posted before every navigation decision, with the platform::NavigationAction.
inline const std::string& decidePolicyForNavigationActionNotification =
    KELNotificationName::decidePolicyForNavigationAction;

// How far the first page load has come. During the first load the web view is not
// opaque, so the view behind it shows until the page has drawn.
struct WebViewLoadingState {
    enum class Kind { initialLoad, unloaded, subsequentLoad };
    Kind kind = Kind::unloaded;
    // initialLoad: the view's opacity from before the load.
    bool isOpaque = true;

    bool operator==(const WebViewLoadingState&) const = default;
};

class WebViewDelegationHandler : public BridgeDelegationHandler,
                                 public platform::ScriptMessageHandler,
                                 public platform::WebViewUIDelegate,
                                 public platform::WebViewNavigationDelegate,
                                 public std::enable_shared_from_this<WebViewDelegationHandler> {
public:
    // A handler registered under handlerName on a content controller of its own.
    static std::shared_ptr<WebViewDelegationHandler> create();

    std::shared_ptr<KeelsonBridge> bridge() const { return bridge_.lock(); }
    platform::UserContentController& contentController() override { return *contentController_; }
    const std::shared_ptr<platform::UserContentController>& sharedContentController() const
    {
        return contentController_;
    }
    void setBridge(std::weak_ptr<KeelsonBridge> bridge) override { bridge_ = std::move(bridge); }
    void cleanUp() override;

    // Right before the first load: the view goes transparent until that load ends.
    virtual void willLoadWebview(platform::WebView* webView);
    const WebViewLoadingState& webViewLoadingState() const { return loadingState_; }
    const std::string handlerName = "bridge";

    // ---- navigation ----
    void didStartProvisionalNavigation(platform::WebView& webView) override;
    void decidePolicyForNavigationAction(platform::WebView& webView, const platform::NavigationAction& action,
                                         platform::NavigationDecisionHandler decisionHandler) override;
    void didFinishNavigation(platform::WebView& webView) override;
    void didFailNavigation(platform::WebView& webView, const platform::Error& error) override;
    void didFailProvisionalNavigation(platform::WebView& webView, const platform::Error& error) override;
    void webContentProcessDidTerminate(platform::WebView& webView) override;

    // ---- the page's messages ----
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override;

    // ---- the page's dialogs and requests ----
    void runJavaScriptAlert(const std::string& message, std::function<void()> completion) override;
    void runJavaScriptConfirm(const std::string& message, std::function<void(bool)> completion) override;
    void runJavaScriptPrompt(const std::string& prompt, const std::string& defaultText,
                             std::function<void(std::optional<std::string>)> completion) override;
    void createWebView(const platform::NavigationAction& action) override;
    void requestMediaCapturePermission(const std::string& origin, platform::MediaCaptureType type,
                                       platform::PermissionDecisionHandler decisionHandler) override;
    void requestDeviceOrientationAndMotionPermission(const std::string& origin,
                                                     platform::PermissionDecisionHandler decisionHandler) override;

protected:
    WebViewDelegationHandler();

private:
    void resetForNewPage();
    void restoreOpacity(platform::WebView& webView);
    void loadErrorPage(platform::WebView& webView);
    // The view controller dialogs are shown on; none without bridge or delegate.
    std::shared_ptr<platform::ViewController> dialogPresenter() const;

    std::weak_ptr<KeelsonBridge> bridge_;
    std::shared_ptr<platform::UserContentController> contentController_;
    WebViewLoadingState loadingState_;
};

} // namespace keelson
