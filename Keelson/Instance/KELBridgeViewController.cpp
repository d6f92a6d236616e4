/*
 * Builds one runtime instance when the screen's view loads, then starts its web page. The app
 * package and key-value store give a descriptor, which becomes an immutable configuration that
 * sets up the asset handler, the web view and the bridge. Later methods read the configuration
 * back from the bridge instead of keeping a copy, so they use the one current at that moment.
 * loadView has to run before viewDidLoad, which does nothing without a bridge. The answer about a
 * changed binary is cached, because it first decides which bundle is served and later whether the
 * stored one is forgotten.
 */
#include "Keelson/Instance/KELBridgeViewController.h"

#include "Keelson/Instance/InstalledBundle.h"
#include "Keelson/Instance/StatusBarAndOrientation.h"
#include "Keelson/Log/KELLog.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"

#include <cstdlib>
#include <filesystem>

namespace keelson {

// A null package or an absent store selects the running app's own. The other methods dereference
// package_ without a check.
KELBridgeViewController::KELBridgeViewController(std::shared_ptr<const platform::AppPackage> package,
                                                 std::optional<KeyValueStore> store)
    : package_(package ? std::move(package) : platform::AppPackage::main()),
      store_(store ? std::move(*store) : KeyValueStore::standard())
{
}

KELBridgeViewController::~KELBridgeViewController()
{
    // A token of 0 means loadView never registered. Otherwise the block would stay in the
    // notification centre after the controller is gone.
    if (viewDidAppearObservation_)
        platform::NotificationCenter::defaultCenter().removeObserver(viewDidAppearObservation_);
}

std::shared_ptr<platform::ViewController> KELBridgeViewController::bridgedViewController() const
{
    // In a const method shared_from_this() gives a pointer to const, so the cast restores the
    // mutable type the delegate interface returns. The controller must already be owned by a
    // std::shared_ptr.
    return std::const_pointer_cast<KELBridgeViewController>(
        std::static_pointer_cast<const KELBridgeViewController>(shared_from_this()));
}

bool KELBridgeViewController::isDebug() const
{
    return package_->infoPlist().string(platform::InfoPlistKey::debug) == "true";
}

bool KELBridgeViewController::isNewBinary()
{
    // Cached on first use because loadView later stores the current versions. With "1" stored and
    // "2" in the property list the answer is true, but a fresh comparison after storing "2" would
    // turn false within the same launch.
    if (!isNewBinary_)
        isNewBinary_ = keelson::isNewBinary(package_->infoPlist(), store_);
    return *isNewBinary_;
}

std::shared_ptr<KELInstanceDescriptor> KELBridgeViewController::instanceDescriptor()
{
    // Starts from the packaged web folder and swaps in the installed bundle only for an unchanged
    // binary whose legacy settings leave deploying on. On a first launch no version is stored, so
    // the packaged folder stays. The installed folder is not tested here; viewDidLoad tests the
    // start file.
    auto descriptor = KELInstanceDescriptor::makeDefault(*package_);
    if (!isNewBinary() && !descriptor->deployDisabled()) {
        if (auto folder = installedBundleFolder(store_, platform::DataContainer::libraryDirectory()))
            descriptor->appLocation = platform::Url::fileUrl(*folder);
    }
    return descriptor;
}

void KELBridgeViewController::loadView()
{
    // The blocks and the bridge get a weak pointer. A strong one held by the notification centre
    // would keep the controller alive, and the destructor that removes the observer would never
    // run.
    std::weak_ptr<KELBridgeViewController> weakSelf =
        std::static_pointer_cast<KELBridgeViewController>(shared_from_this());
    viewDidAppearObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        viewDidAppearNotification,
        [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock())
                self->handleViewDidAppear();
        },
        &platform::Dispatch::main());

    auto descriptor = instanceDescriptor();
    auto configuration = KELInstanceConfiguration::make(*descriptor, isDebug());
    // Set before logWarnings, whose config.xml line goes through KELLog and so depends on this
    // switch.
    KELLog::setEnableLogging(configuration->loggingEnabled());
    descriptor->logWarnings();
    setStatusBarDefaults();
    setScreenOrientationDefaults();

    auto assetHandler = std::make_shared<WebViewAssetHandler>(router());
    assetHandler->setAssetPath(configuration->appLocation().filePath());
    assetHandler->setServerUrl(configuration->serverURL());
    // Needed before prepareWebView, which takes the content controller and both delegates from
    // this handler.
    delegationHandler_ = WebViewDelegationHandler::create();
    prepareWebView(*configuration, assetHandler);
    setView(webView_);

    keelsonBridge_ = KeelsonBridge::create(
        {configuration, weakSelf, descriptor->legacyParser, assetHandler, delegationHandler_, true, package_});
    // At this point the web view and the bridge exist but no page has been requested, so a
    // subclass can still prepare both.
    keelsonDidLoad();

    // Runs after the bundle was chosen and uses the cached answer. An instanceDescriptor override
    // that returns an instance of another type leaves the stored versions and bundle path alone.
    if (descriptor->instanceType() == InstanceType::defaultInstance && isNewBinary())
        forgetBundleOfOldBinary(package_->infoPlist(), store_);
}

platform::WebViewConfiguration
KELBridgeViewController::webViewConfiguration(const KELInstanceConfiguration& configuration)
{
    platform::WebViewConfiguration made;
    cookieObserver_ = std::make_shared<KeelsonWKCookieObserver>();
    if (auto store = platform::Backend::current().defaultWebCookieStore())
        store->addObserver(cookieObserver_);
    made.allowsInlineMediaPlayback = true;
    made.mediaPlaybackRequiresUserAction = false;
    made.limitsNavigationsToAppBoundDomains = configuration.limitsNavigationsToAppBoundDomains();
    made.elementFullscreenEnabled = true;
    // With "Base" already present and "App/1" configured the name becomes "Base  App/1", with two
    // spaces between; with no name present it is "App/1" alone.
    if (const auto& appended = configuration.appendedUserAgentString()) {
        made.applicationNameForUserAgent =
            made.applicationNameForUserAgent.empty() ? *appended : made.applicationNameForUserAgent + "  " + *appended;
    }
    // Names are compared exactly, so "Mobile" gives the recommended mode. With no setting the web
    // view's default is left untouched.
    if (const auto& mode = configuration.preferredContentMode()) {
        made.preferredContentMode = *mode == "mobile" ? platform::ContentMode::mobile
            : *mode == "desktop"                      ? platform::ContentMode::desktop
                                                      : platform::ContentMode::recommended;
    }
    return made;
}

std::shared_ptr<platform::WebView> KELBridgeViewController::webView(const platform::WebViewConfiguration& configuration)
{
    return platform::Backend::current().createWebView(configuration);
}

void KELBridgeViewController::prepareWebView(const KELInstanceConfiguration& configuration,
                                             const std::shared_ptr<WebViewAssetHandler>& assetHandler)
{
    platform::CookieStorage::shared().setAcceptPolicy(platform::CookieAcceptPolicy::always);
    // The web view counts the local scheme as secure; so do its pages' cookies.
    platform::CookieStorage::shared().treatAsSecure(configuration.localURL());
    auto webConfiguration = webViewConfiguration(configuration);
    auto scheme = configuration.localURL().scheme();
    // The scheme handler and content controller travel in the configuration, so both are set
    // before the web view is created from it. Setting them after the webViewConfiguration hook
    // also means an override cannot leave them out.
    webConfiguration.schemeHandlers[scheme.empty() ? "keelson" : scheme] = assetHandler;
    webConfiguration.userContentController = delegationHandler_->sharedContentController();
    webView_ = webView(webConfiguration);

    // This is a copy of the scroll settings; the changes reach the web view only through
    // setScrollView below.
    auto scrollView = webView_->scrollView();
    scrollView.bounces = false;
    scrollView.contentInsetAdjustment = configuration.contentInsetAdjustmentBehavior();
    scrollView.scrollEnabled = configuration.scrollingEnabled();
    scrollView.pinchZoomEnabled = configuration.zoomingEnabled();
    // None set: the system's own background.
    scrollView.backgroundColor = configuration.backgroundColor();
    webView_->setScrollView(scrollView);
    webView_->setAllowsLinkPreview(configuration.allowLinkPreviews());
    if (const auto& userAgent = configuration.overridenUserAgentString())
        webView_->setCustomUserAgent(*userAgent);
    webView_->setBackgroundColor(configuration.backgroundColor());
    webView_->setKeyboardShouldRequireUserInteraction(false);
    webView_->setUIDelegate(delegationHandler_);
    webView_->setNavigationDelegate(delegationHandler_);
}

void KELBridgeViewController::viewDidLoad()
{
    // A subclass may replace loadView without creating a bridge; there is then no configuration to
    // load from.
    if (!keelsonBridge_)
        return;
    auto config = keelsonBridge_->config();
    // Checked even when a remote server URL is configured. Without an appStartPath this is the app
    // folder itself, so its existence is enough.
    auto startFile = config->appStartFileURL().filePath();
    if (!std::filesystem::exists(startFile)) {
        // The process ends here: its reason is printed even with logging off.
        KELLog::setEnableLogging(true);
        KELLog::print({"⚡️  ERROR: Unable to load " + startFile.string()});
        KELLog::print({"⚡️  This file is the root of your web app and must exist before"});
        KELLog::print({"⚡️  Keelson can run. Ensure the app package's Resources/public/ holds it"});
        KELLog::print({"⚡️  (App --check --package DIR checks a package)."});
        std::exit(1);
    }
    KELLog::print({"⚡️  Loading app at " + config->appStartServerURL().absoluteString() + "..."});
    delegationHandler_->willLoadWebview(webView_.get());
    webView_->loadRequest(config->appStartServerURL().absoluteString());
}

void KELBridgeViewController::viewDidAppear(bool) { handleViewDidAppear(); }

void KELBridgeViewController::handleViewDidAppear()
{
    // Reached from both the override and the notification, so it can run more than once per
    // appearance. Without a bridge no setting can forbid the focus, and the web view takes it.
    if (webView_ && (!keelsonBridge_ || keelsonBridge_->config()->hasInitialFocus()))
        webView_->becomeFirstResponder();
}

platform::InterfaceOrientationMask KELBridgeViewController::supportedInterfaceOrientations() const
{
    return orientationMask(supportedOrientations);
}

std::string KELBridgeViewController::getServerBasePath() const
{
    return keelsonBridge_ ? keelsonBridge_->config()->appLocation().filePath().string() : std::string();
}

void KELBridgeViewController::setServerBasePathWithPath(const std::filesystem::path& path)
{
    if (!keelsonBridge_)
        return;
    keelsonBridge_->setServerBasePath(path);
    std::weak_ptr<KELBridgeViewController> weakSelf =
        std::static_pointer_cast<KELBridgeViewController>(shared_from_this());
    // The reload is queued, so the controller, web view and bridge are checked again when it runs.
    // The URL is read from the configuration at that time, and it is the server URL without
    // appStartPath.
    platform::Dispatch::main().async([weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->webView_ && self->keelsonBridge_)
            self->webView_->loadRequest(self->keelsonBridge_->config()->serverURL().absoluteString());
    });
}

void KELBridgeViewController::setStatusBarDefaults()
{
    // The present values go in with the property list, so what a subclass set beforehand reaches
    // statusBarDefaults; both fields are then overwritten with the result.
    auto settings = statusBarDefaults(package_->infoPlist(), {isStatusBarVisible, statusBarStyle});
    isStatusBarVisible = settings.isVisible;
    statusBarStyle = settings.style;
}

void KELBridgeViewController::setScreenOrientationDefaults()
{
    supportedOrientations = orientationDefaults(package_->infoPlist(), std::move(supportedOrientations));
}

// A desktop window has no status bar to animate: the values are kept for the page
// and the plugins that read them back.
void KELBridgeViewController::setStatusBarVisible(bool visible) { isStatusBarVisible = visible; }

void KELBridgeViewController::setStatusBarStyle(platform::StatusBarStyle style) { statusBarStyle = style; }

} // namespace keelson
