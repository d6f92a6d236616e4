#pragma once

// A bridge over a real WebKitGTK web view in a shown window, as the view controller
// will assemble it: the page's "bridge" messages go to the bridge, its "report"
// messages to the test, and its prompt() calls to the synchronous request channel
// (other prompts are dismissed).

#include "Keelson/Bridge/KELBridgeDelegate.h"
#include "Keelson/Bridge/PromptChannel.h"
#include "Keelson/KeelsonBridge.h"
#include "Platform/App/Backend.h"
#include "Platform/Web/UserContentController.h"
#include "Platform/Web/WebView.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PageMessages final : public keelson::BridgeDelegationHandler,
                           public platform::ScriptMessageHandler,
                           public platform::WebViewUIDelegate {
public:
    explicit PageMessages(std::shared_ptr<platform::UserContentController> content) : content_(std::move(content)) {}
    platform::UserContentController& contentController() override { return *content_; }
    void setBridge(std::weak_ptr<keelson::KeelsonBridge> bridge) override { bridge_ = std::move(bridge); }
    void cleanUp() override { content_->removeScriptMessageHandler("bridge"); }

    void didReceiveScriptMessage(const platform::ScriptMessage& message) override
    {
        if (message.name == "report")
            reports.push_back(message.bodyJson);
        else if (auto bridge = bridge_.lock())
            bridge->receiveMessage(message.bodyJson);
    }

    void runJavaScriptAlert(const std::string&, std::function<void()> completion) override { completion(); }
    void runJavaScriptConfirm(const std::string&, std::function<void(bool)> completion) override { completion(false); }
    void runJavaScriptPrompt(const std::string& prompt, const std::string&,
                             std::function<void(std::optional<std::string>)> completion) override
    {
        completion(keelson::answerPromptRequest(prompt, bridge_.lock()));
    }

    std::vector<std::string> reports;

private:
    std::shared_ptr<platform::UserContentController> content_;
    std::weak_ptr<keelson::KeelsonBridge> bridge_;
};

class Screen final : public keelson::KELBridgeDelegate {
public:
    std::shared_ptr<platform::WebView> bridgedWebView() const override { return webView; }
    std::shared_ptr<platform::ViewController> bridgedViewController() const override { return controller; }
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::ViewController> controller = std::make_shared<platform::ViewController>();
};

// The web view (with the configuration's scheme handlers) on screen, and the bridge
// made over it with the given setup (its delegate and delegation handler filled in).
struct GtkBridgeHost {
    explicit GtkBridgeHost(platform::WebViewConfiguration configuration, keelson::KeelsonBridge::Setup setup)
    {
        messages = std::make_shared<PageMessages>(configuration.userContentController);
        configuration.userContentController->addScriptMessageHandler("bridge", messages);
        configuration.userContentController->addScriptMessageHandler("report", messages);
        screen->webView = platform::Backend::current().createWebView(configuration);
        screen->webView->setUIDelegate(messages);
        screen->controller->setView(screen->webView);
        window = platform::Backend::current().createWindow();
        window->setRootViewController(screen->controller);
        window->makeKeyAndVisible();
        setup.delegate = screen;
        setup.delegationHandler = messages;
        bridge = keelson::KeelsonBridge::create(std::move(setup));
    }

    std::shared_ptr<PageMessages> messages;
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<keelson::KeelsonBridge> bridge;
};

} // namespace testing_support
