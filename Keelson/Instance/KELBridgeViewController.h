#pragma once

// The screen that hosts the runtime. Loading its view builds the instance in a
// fixed order: configuration, asset handler and delegation handler, the web view,
// the bridge with its plugins. Once loaded it checks that the web bundle exists and
// loads the start page. Applications subclass it and replace the hooks.

#include "Keelson/Bridge/KELBridgeDelegate.h"
#include "Keelson/Events/KELNotifications.h"
#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/KeyValueStore.h"
#include "Keelson/Plugins/Cookies/KeelsonWKCookieObserver.h"
#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Keelson/Web/WebViewDelegationHandler.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/App/ScreenAppearance.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace keelson {

inline const std::string& viewDidAppearNotification = KELNotificationName::viewDidAppear;

class KELBridgeViewController : public platform::ViewController, public KELBridgeDelegate {
public:
    // The app package and the key-value store default to the running app's.
    explicit KELBridgeViewController(std::shared_ptr<const platform::AppPackage> package = nullptr,
                                     std::optional<KeyValueStore> store = std::nullopt);
    ~KELBridgeViewController() override;

    const std::shared_ptr<KeelsonBridge>& keelsonBridge() const { return keelsonBridge_; }
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    std::shared_ptr<KELBridgeProtocol> bridge() const { return keelsonBridge_; }
    std::shared_ptr<platform::WebView> bridgedWebView() const override { return webView_; }
    std::shared_ptr<platform::ViewController> bridgedViewController() const override;
    // Where the runtime keeps its values across launches (plugins keep theirs here too).
    const KeyValueStore& store() const { return store_; }
    // The scripts and message handlers of the web view's pages; nullptr before loadView.
    std::shared_ptr<platform::UserContentController> userContentController() const
    {
        return delegationHandler_ ? delegationHandler_->sharedContentController() : nullptr;
    }

    bool isStatusBarVisible = true;
    platform::StatusBarStyle statusBarStyle = platform::StatusBarStyle::defaultStyle;
    platform::StatusBarAnimation statusBarAnimation = platform::StatusBarAnimation::fade;
    std::vector<platform::InterfaceOrientation> supportedOrientations;
    // Whether the binary changed since the last start; worked out once.
    bool isNewBinary();

    // The current configuration's app folder; "" without a bridge.
    std::string getServerBasePath() const;
    // Serves the folder from now on and reloads the server URL (on the main queue,
    // while the controller and its web view live).
    void setServerBasePathWithPath(const std::filesystem::path& path);
    void handleViewDidAppear();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool prefersStatusBarHidden() const override { return !isStatusBarVisible; }
    platform::StatusBarStyle preferredStatusBarStyle() const override { return statusBarStyle; }
    platform::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return statusBarAnimation; }
    platform::InterfaceOrientationMask supportedInterfaceOrientations() const override;
    bool canPerformUnwindSegueAction() const { return false; }

    // ---- hooks, in their order ----
    virtual std::shared_ptr<KELInstanceDescriptor> instanceDescriptor();
    virtual std::unique_ptr<Router> router() { return std::make_unique<KeelsonRouter>(); }
    virtual platform::WebViewConfiguration webViewConfiguration(const KELInstanceConfiguration& configuration);
    virtual std::shared_ptr<platform::WebView> webView(const platform::WebViewConfiguration& configuration);
    virtual void keelsonDidLoad() {}
    virtual void setStatusBarDefaults();
    virtual void setScreenOrientationDefaults();
    void setStatusBarVisible(bool visible) override;
    void setStatusBarStyle(platform::StatusBarStyle style) override;
    void setStatusBarAnimation(platform::StatusBarAnimation animation) override { statusBarAnimation = animation; }

protected:
    const platform::AppPackage& package() const { return *package_; }

private:
    void prepareWebView(const KELInstanceConfiguration& configuration,
                        const std::shared_ptr<WebViewAssetHandler>& assetHandler);
    bool isDebug() const;

    std::shared_ptr<const platform::AppPackage> package_;
    KeyValueStore store_;
    std::shared_ptr<KeelsonBridge> keelsonBridge_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<WebViewDelegationHandler> delegationHandler_;
    std::shared_ptr<KeelsonWKCookieObserver> cookieObserver_;
    std::optional<bool> isNewBinary_;
    platform::ObserverToken viewDidAppearObservation_ = 0;
};

} // namespace keelson
