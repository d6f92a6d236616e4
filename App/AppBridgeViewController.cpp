#include "App/AppBridgeViewController.h"

#include "App/AppDelegate.h"
#include "App/JsbPlugin.h"
#include "App/OrientationPlugin.h"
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

// The controller's view is the web view, so the view's clear background is the web
// view's own.
void AppBridgeViewController::applyHostAppearance()
{
    repairOrientationLock();
    const auto& view = webView();
    if (!view)
        return;
    view->setBackgroundColor(clear);
    view->setOpaque(false);
    view->setAllowsLinkPreview(false);

    auto scrollView = view->scrollView();
    scrollView.backgroundColor = clear;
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
