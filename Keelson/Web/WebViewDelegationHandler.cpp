/*
 * Handles the web view's callbacks: it decides where navigations go, shows the page's dialogs and
 * passes its messages to the bridge. The bridge is locked afresh in the callbacks that need it,
 * since it may be gone by then. loadingState_ carries the view's opacity from willLoadWebview to
 * the end of the first load. Callbacks that receive a completion or decision handler must call it
 * on each path, because the web view waits for the answer.
 */
#include "Keelson/Web/WebViewDelegationHandler.h"

#include "Keelson/Bridge/PromptChannel.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/Log/KELLog.h"
#include "Platform/App/AlertController.h"
#include "Platform/App/Application.h"
#include "Platform/App/ExternalUrlOpener.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Net/Url.h"

#include <utility>

namespace keelson {

namespace {

std::shared_ptr<platform::AlertController> dialog(const std::string& message)
{
    return std::make_shared<platform::AlertController>("", message, platform::AlertController::Style::alert);
}

} // namespace

std::shared_ptr<WebViewDelegationHandler> WebViewDelegationHandler::create()
{
    // The constructor is protected, so make_shared cannot reach it. Registration waits until the
    // shared_ptr exists, because the handler passes itself on as one.
    std::shared_ptr<WebViewDelegationHandler> handler(new WebViewDelegationHandler());
    handler->contentController_->addScriptMessageHandler(handler->handlerName, handler);
    return handler;
}

WebViewDelegationHandler::WebViewDelegationHandler()
    : contentController_(std::make_shared<platform::UserContentController>())
{
}

// Undoes the registration made in create, so it must use the same name.
void WebViewDelegationHandler::cleanUp() { contentController_->removeScriptMessageHandler(handlerName); }

void WebViewDelegationHandler::willLoadWebview(platform::WebView* webView)
{
    // Only the first call counts. A second one during the initial load would record the
    // transparent state as the view's own opacity, and restoreOpacity would then leave the view
    // transparent.
    if (!webView || loadingState_.kind != WebViewLoadingState::Kind::unloaded)
        return;
    // The opacity is read before the next line changes it.
    loadingState_ = {WebViewLoadingState::Kind::initialLoad, webView->isOpaque()};
    webView->setOpaque(false);
}

// Saved calls and listeners belong to the page that made them. They are dropped when a new
// navigation starts or the page's process ends, so nothing answers into a page that is gone.
void WebViewDelegationHandler::resetForNewPage()
{
    if (auto owner = bridge()) {
        owner->removeAllSavedCalls();
        owner->removeAllPluginListeners();
    }
}

void WebViewDelegationHandler::restoreOpacity(platform::WebView& webView)
{
    // Later loads find subsequentLoad here and leave the view's opacity alone.
    if (loadingState_.kind != WebViewLoadingState::Kind::initialLoad)
        return;
    webView.setOpaque(loadingState_.isOpaque);
    loadingState_ = {WebViewLoadingState::Kind::subsequentLoad};
}

void WebViewDelegationHandler::loadErrorPage(platform::WebView& webView)
{
    auto owner = bridge();
    auto config = owner ? owner->config() : nullptr;
    // The bridge, its configuration and the error page may each be absent; then nothing is loaded.
    if (auto errorPage = config ? config->errorPathURL() : std::nullopt)
        webView.loadRequest(errorPage->absoluteString());
}

// ---- navigation ----

void WebViewDelegationHandler::didStartProvisionalNavigation(platform::WebView&) { resetForNewPage(); }

// The first rule that applies decides: a plugin's override, then the allowed hosts, then whether
// the URL is the app's own page or in a sub-frame. Other navigations leave the view. Without a
// bridge or a readable URL the navigation is allowed.
void WebViewDelegationHandler::decidePolicyForNavigationAction(platform::WebView&,
                                                               const platform::NavigationAction& action,
                                                               platform::NavigationDecisionHandler decisionHandler)
{
    using platform::NavigationPolicy;
    platform::NotificationCenter::defaultCenter().post(decidePolicyForNavigationActionNotification, action);
    auto owner = bridge();
    auto url = platform::Url::parse(action.url);
    if (!owner || !url) {
        decisionHandler(NavigationPolicy::allow);
        return;
    }
    for (const auto& plugin : owner->registeredPlugins()) {
        // The answer has three states: true cancels, false allows, and no value leaves the
        // decision to the next plugin. The first plugin with an answer ends the search.
        if (auto overrides = plugin->shouldOverrideLoad(action)) {
            decisionHandler(*overrides ? NavigationPolicy::cancel : NavigationPolicy::allow);
            return;
        }
    }
    auto config = owner->config();
    if (!url->host().empty() && config->shouldAllowNavigationTo(url->host())) {
        decisionHandler(NavigationPolicy::allow);
        return;
    }
    bool isSubFrame = action.targetFrame == platform::TargetFrame::subFrame;
    const auto& text = url->absoluteString();
    bool isOwnPage =
        text.starts_with(config->serverURL().absoluteString()) || text.starts_with(config->localURL().absoluteString());
    if (!isOwnPage && !isSubFrame) {
        // The URL is opened outside only while the app is active, but the navigation is cancelled
        // either way.
        if (platform::Application::shared().state() == platform::ApplicationState::active)
            platform::openUrlExternally(text);
        decisionHandler(NavigationPolicy::cancel);
        return;
    }
    decisionHandler(NavigationPolicy::allow);
}

void WebViewDelegationHandler::didFinishNavigation(platform::WebView& webView)
{
    restoreOpacity(webView);
    KELLog::print({"⚡️  WebView loaded"});
}

void WebViewDelegationHandler::didFailNavigation(platform::WebView& webView, const platform::Error& error)
{
    // Opacity comes back first, so the error page already loads in a view with its original
    // setting.
    restoreOpacity(webView);
    loadErrorPage(webView);
    KELLog::print({"⚡️  WebView failed to load"});
    KELLog::print({"⚡️  Error: " + error.message});
}

void WebViewDelegationHandler::didFailProvisionalNavigation(platform::WebView& webView, const platform::Error& error)
{
    loadErrorPage(webView);
    KELLog::print({"⚡️  WebView failed provisional navigation"});
    KELLog::print({"⚡️  Error: " + error.message});
}

void WebViewDelegationHandler::webContentProcessDidTerminate(platform::WebView& webView)
{
    KELLog::print({"⚡️  WebView process terminated"});
    // Clears what the dead page left behind before the reload brings up a new one.
    resetForNewPage();
    webView.reload();
}

// ---- the page's messages ----

void WebViewDelegationHandler::didReceiveScriptMessage(const platform::ScriptMessage& message)
{
    if (auto owner = bridge())
        owner->receiveMessage(message.bodyJson);
}

// ---- dialogs ----

std::shared_ptr<platform::ViewController> WebViewDelegationHandler::dialogPresenter() const
{
    auto owner = bridge();
    return owner ? owner->viewController() : nullptr;
}

void WebViewDelegationHandler::runJavaScriptAlert(const std::string& message, std::function<void()> completion)
{
    auto presenter = dialogPresenter();
    // The page's script is blocked in alert() until the completion runs, so it is called even when
    // nothing can be shown.
    if (!presenter) {
        completion();
        return;
    }
    // Over whatever the controller shows, so the alert is not hidden behind it.
    if (auto presented = presenter->presentedViewController())
        presenter = presented;
    auto alert = dialog(message);
    alert->addAction({"Ok", platform::AlertController::ActionStyle::defaultStyle, std::move(completion)});
    presenter->present(alert, true);
}

void WebViewDelegationHandler::runJavaScriptConfirm(const std::string& message, std::function<void(bool)> completion)
{
    auto presenter = dialogPresenter();
    if (!presenter) {
        completion(false); // a confirm nobody can see is not confirmed
        return;
    }
    auto alert = dialog(message);
    // Each button gets its own copy of the completion, since either may be the one pressed.
    alert->addAction(
        {"Cancel", platform::AlertController::ActionStyle::defaultStyle, [completion] { completion(false); }});
    alert->addAction({"Ok", platform::AlertController::ActionStyle::defaultStyle, [completion] { completion(true); }});
    presenter->present(alert, true);
}

void WebViewDelegationHandler::runJavaScriptPrompt(const std::string& prompt, const std::string& defaultText,
                                                   std::function<void(std::optional<std::string>)> completion)
{
    // The page's prompt() returns a value synchronously, which lets it carry bridge requests. This
    // comes before the presenter check, so such a request is answered even when no dialog could be
    // shown; other prompts fall through to a real dialog.
    if (auto answer = answerPromptRequest(prompt, bridge())) {
        completion(std::move(answer));
        return;
    }
    auto presenter = dialogPresenter();
    if (!presenter) {
        completion(std::nullopt);
        return;
    }
    auto alert = dialog(prompt);
    alert->addTextField({"", defaultText});
    // The buttons read the field once pressed, so they hold the alert until then;
    // whichever is pressed lets it go.
    auto shown = std::make_shared<std::shared_ptr<platform::AlertController>>(alert);
    alert->addAction({"Cancel", platform::AlertController::ActionStyle::defaultStyle, [completion, shown] {
                          // Emptying the box breaks the cycle in which the alert holds its
                          // actions, they hold the box, and the box holds the alert.
                          shown->reset();
                          completion(std::nullopt);
                      }});
    alert->addAction({"Ok", platform::AlertController::ActionStyle::defaultStyle, [completion, shown, defaultText] {
                          // Takes the alert out and empties the box in one step; the local pointer
                          // keeps the alert alive while its field is read.
                          auto pressed = std::exchange(*shown, nullptr);
                          std::string text =
                              pressed && !pressed->textFields().empty() ? pressed->textFields().front().text : "";
                          completion(text.empty() ? defaultText : text);
                      }});
    presenter->present(alert, true);
}

void WebViewDelegationHandler::createWebView(const platform::NavigationAction& action)
{
    // No second web view is made: a new window's URL goes to the external opener, and an empty one
    // is ignored.
    if (!action.url.empty())
        platform::openUrlExternally(action.url);
}

void WebViewDelegationHandler::requestMediaCapturePermission(const std::string&, platform::MediaCaptureType,
                                                             platform::PermissionDecisionHandler decisionHandler)
{
    decisionHandler(platform::PermissionDecision::grant);
}

void WebViewDelegationHandler::requestDeviceOrientationAndMotionPermission(
    const std::string&, platform::PermissionDecisionHandler decisionHandler)
{
    decisionHandler(platform::PermissionDecision::grant);
}

} // namespace keelson
