#include "App/AppBridgeViewController.h"

#include "App/AppDelegate.h"
#include "App/JsbPlugin.h"
#include "App/OrientationPlugin.h"
#include "Keelson/Plugins/SplashScreen/SplashScreenPlugin.h"
#include "Platform/App/Application.h"

namespace app {

namespace {

constexpr platform::Color clear{0, 0, 0, 0};

// An app-wide lock that allows nothing would leave the window no orientation at
// all: portrait is put back. Any other lock is the plugins' choice and stays.
void repairOrientationLock()
{
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    if (delegate && delegate->orientationLock == 0)
        delegate->orientationLock = platform::OrientationMask::portrait;
}

// The splash screen's colour when the package has one: the game starts on it instead of
// whatever the window would show through a clear web view until the page paints.
std::optional<platform::Color> splashColor(const keelson::KeelsonBridge* bridge)
{
    auto splash =
        std::dynamic_pointer_cast<keelson::SplashScreenPlugin>(bridge ? bridge->plugin("SplashScreen") : nullptr);
    if (!splash)
        return std::nullopt;
    return splash->appearance().backgroundColor;
}

} // namespace

AppBridgeViewController::AppBridgeViewController(std::shared_ptr<const platform::AppPackage> package,
                                                 std::optional<keelson::KeyValueStore> store)
    : KELBridgeViewController(std::move(package), std::move(store))
{
}

AppBridgeViewController::~AppBridgeViewController()
{
    if (didBecomeActiveObservation_)
        platform::NotificationCenter::defaultCenter().removeObserver(didBecomeActiveObservation_);
}

void AppBridgeViewController::keelsonDidLoad()
{
    if (!customPluginsRegistered && keelsonBridge()) {
        customPluginsRegistered = true;
        keelsonBridge()->registerPluginInstance(std::make_shared<OrientationPlugin>());
        keelsonBridge()->registerPluginInstance(std::make_shared<JsbPlugin>());
    }
    if (!hostObserversRegistered) {
        hostObserversRegistered = true;
        std::weak_ptr<AppBridgeViewController> weakSelf =
            std::static_pointer_cast<AppBridgeViewController>(shared_from_this());
        // Posted on the main thread, where the block runs at once.
        didBecomeActiveObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::ApplicationNotification::didBecomeActive, [weakSelf](const platform::Notification&) {
                if (auto self = weakSelf.lock())
                    self->handleAppDidBecomeActive();
            });
    }
    applyHostAppearance();
}

void AppBridgeViewController::viewDidAppear(bool animated)
{
    KELBridgeViewController::viewDidAppear(animated);
    applyHostAppearance();
}

void AppBridgeViewController::handleAppDidBecomeActive() { applyHostAppearance(); }

// The controller's view is the web view, so the view's background is the web view's own.
void AppBridgeViewController::applyHostAppearance()
{
    repairOrientationLock();
    const auto& view = webView();
    if (!view)
        return;
    const auto background = splashColor(keelsonBridge().get());
    view->setBackgroundColor(background.value_or(clear));
    view->setOpaque(background.has_value());
    view->setAllowsLinkPreview(false);

    auto scrollView = view->scrollView();
    scrollView.backgroundColor = background.value_or(clear);
    scrollView.showsVerticalScrollIndicator = false;
    scrollView.showsHorizontalScrollIndicator = false;
    scrollView.bounces = false;
    scrollView.alwaysBounceVertical = false;
    scrollView.alwaysBounceHorizontal = false;
    scrollView.contentInsetAdjustment = platform::ContentInsetAdjustment::never;
    scrollView.contentInset = {};
    scrollView.scrollIndicatorInsets = {};
    view->setScrollView(scrollView);
}

} // namespace app
