/*
 * Calls the SplashScreen plugin from native code and limits how long its screen stays up. Showing
 * and hiding each move to the main thread, then disarm any earlier time-out. Showing goes on to
 * call the plugin, add the spinner and arm a new time-out; hiding takes the spinner down and calls
 * the plugin. One routine makes both plugin calls, driven by an Operation record. An expired
 * time-out sets a flag and goes through the normal hiding path, and the flag stays set until the
 * next show. Queued work holds the cover weakly, so it never prolongs its life.
 */
#include "TidewellKeelsonUpdater/Switching/SplashscreenCover.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/Application.h"
#include "Platform/App/Backend.h"
#include "Platform/Threads/MainThreadCheck.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <algorithm>

namespace tidewell {

// What differs between showing and hiding: the selector called and the lines logged.
struct SplashscreenCover::Operation {
    // Compared whole, colon included, with the selector of each method the plugin declares.
    std::string selector;
    std::string callbackId;
    std::string noBridgeLine;
    std::string succeededLine;
    std::string failedLine;
    std::string calledLine;
};

namespace {

// Filled by position, so the six strings must keep the order of Operation's fields.
const SplashscreenCover::Operation showing{"show:",
                                           "autoShowSplashscreen",
                                           "Bridge not available for showing splashscreen with autoSplashscreen",
                                           "Splashscreen shown automatically",
                                           "Failed to auto-show splashscreen",
                                           "Called SplashScreen show method"};
const SplashscreenCover::Operation hiding{"hide:",
                                          "autoHideSplashscreen",
                                          "Bridge not available for hiding splashscreen with autoSplashscreen",
                                          "Splashscreen hidden automatically",
                                          "Failed to auto-hide splashscreen",
                                          "Called SplashScreen hide method"};

const std::string pluginNotFoundLine =
    "autoSplashscreen: SplashScreen plugin not found. List SplashScreenPlugin in the packageClassList of "
    "keelson.config.json (App --check --package DIR checks a package).";

std::string notRespondingLine(const std::string& selector)
{
    return "autoSplashscreen: SplashScreen plugin does not respond to " + selector +
        " method. Make sure the plugin named SplashScreen is the runtime's SplashScreenPlugin.";
}

} // namespace

SplashscreenCover::SplashscreenCover(std::weak_ptr<UpdaterPluginHost> host, bool withLoader,
                                     std::chrono::milliseconds timeout)
    : host_(std::move(host)), withLoader_(withLoader), timeout_(timeout)
{
}

SplashscreenCover::~SplashscreenCover()
{
    // Cancelled directly, because cancelSplashscreenTimeout asserts the main thread and the
    // destructor may run on another.
    if (autoSplashscreenTimeoutWorkItem_)
        autoSplashscreenTimeoutWorkItem_->cancel();
    // The spinner goes with the plugin; the last run may let the plugin go off the main thread.
    if (auto overlay = std::move(splashscreenLoaderView_)) {
        // Holds the overlay itself and not this, since it may run after the cover is gone.
        auto takeDown = [overlay] {
            overlay->stopAnimating();
            overlay->removeFromView();
        };
        if (platform::Dispatch::isMainThread())
            takeDown();
        else
            platform::Dispatch::main().async(takeDown);
    }
}

void SplashscreenCover::onMain(void (SplashscreenCover::*member)())
{
    if (platform::Dispatch::isMainThread()) {
        (this->*member)();
        return;
    }
    // weak_from_this needs the cover to be owned by a shared pointer. A call still queued when the
    // cover goes is dropped, and the caller returns before the member has run.
    platform::Dispatch::main().async([weakSelf = weak_from_this(), member] {
        if (auto self = weakSelf.lock())
            (self.get()->*member)();
    });
}

void SplashscreenCover::showSplashscreen()
{
    if (!platform::Dispatch::isMainThread())
        return onMain(&SplashscreenCover::showSplashscreen);
    // An earlier time-out left armed would take the new screen down too soon.
    cancelSplashscreenTimeout();
    autoSplashscreenTimedOut_ = false;
    // False means no host or no bridge. A missing or unsuitable plugin still counts as true, so
    // the spinner and the time-out go ahead without it.
    if (!callSplashScreenPlugin(showing))
        return;
    if (withLoader_)
        addSplashscreenLoader();
    scheduleSplashscreenTimeout();
}

void SplashscreenCover::hideSplashscreen()
{
    if (!platform::Dispatch::isMainThread())
        return onMain(&SplashscreenCover::hideSplashscreen);
    // Without this, a screen hidden in good time would still be marked as timed out later.
    cancelSplashscreenTimeout();
    removeSplashscreenLoader();
    callSplashScreenPlugin(hiding);
}

bool SplashscreenCover::callSplashScreenPlugin(const Operation& operation)
{
    auto host = host_.lock();
    if (!host)
        return false;
    std::shared_ptr<Logger> logger = host->logger();
    auto bridge = host->bridge();
    if (!bridge) {
        logger->warn(operation.noBridgeLine);
        return false;
    }
    std::shared_ptr<keelson::KELPlugin> plugin = bridge->plugin("SplashScreen");
    if (!plugin) {
        logger->warn(pluginNotFoundLine);
        return true;
    }
    const auto* declared = dynamic_cast<const keelson::KELBridgedPlugin*>(plugin.get());
    // Stays a default entry when the plugin declares no methods or none has the selector; the
    // respondsTo check below has to pass before anything is invoked.
    keelson::KELPluginMethod::Entry entry;
    if (declared) {
        const auto& methods = declared->pluginMethods();
        auto found = std::find_if(methods.begin(), methods.end(), [&](const keelson::KELPluginMethod& method) {
            return method.selector() == operation.selector;
        });
        if (found != methods.end())
            entry = found->entry();
    }
    if (!entry.respondsTo(*plugin)) {
        logger->warn(notRespondingLine(operation.selector));
        return true;
    }
    // The handlers own the logger and a copy of their line, not the cover, so an answer can arrive
    // after the cover is gone.
    auto call = std::make_shared<keelson::KELPluginCall>(
        operation.callbackId, keelson::JSObject{},
        [logger, line = operation.succeededLine](keelson::KELPluginCallResult, const keelson::KELPluginCall&) {
            logger->info(line);
        },
        [logger, line = operation.failedLine](const keelson::KELPluginCallError&) { logger->error(line); });
    entry.invoke(*plugin, call);
    // Says only that the call was made; its outcome is logged by whichever handler runs.
    logger->info(operation.calledLine);
    return true;
}

void SplashscreenCover::addSplashscreenLoader()
{
    APP_ASSERT_MAIN_THREAD();
    auto host = host_.lock();
    // A second show without a hide in between keeps the spinner already there instead of stacking
    // another.
    if (!host || splashscreenLoaderView_)
        return;
    auto bridge = host->bridge();
    auto controller = bridge ? bridge->viewController() : nullptr;
    std::shared_ptr<platform::View> view = controller ? controller->view() : nullptr;
    if (!view) {
        host->logger()->warn("autoSplashscreen: Unable to access root view for loader overlay");
        return;
    }
    splashscreenLoaderView_ = platform::Backend::current().addActivityIndicatorOverlay(view);
    splashscreenLoaderView_->startAnimating();
}

void SplashscreenCover::removeSplashscreenLoader()
{
    APP_ASSERT_MAIN_THREAD();
    if (!splashscreenLoaderView_)
        return;
    splashscreenLoaderView_->stopAnimating();
    splashscreenLoaderView_->removeFromView();
    splashscreenLoaderView_.reset();
}

void SplashscreenCover::scheduleSplashscreenTimeout()
{
    APP_ASSERT_MAIN_THREAD();
    // Zero or less arms nothing: the screen then stays until hideSplashscreen is called.
    if (timeout_.count() <= 0)
        return;
    // The cover stores this work item, so capturing it strongly would make a cycle that keeps both
    // alive.
    autoSplashscreenTimeoutWorkItem_ = std::make_shared<platform::WorkItem>([weakSelf = weak_from_this()] {
        auto self = weakSelf.lock();
        auto host = self ? self->host_.lock() : nullptr;
        if (!host)
            return;
        // Hiding leaves the flag alone, so it outlasts the screen. With a time-out of 10000 ms, a
        // hide after 3 s cancels this item and the flag stays false; without one it turns true at
        // 10 s.
        self->autoSplashscreenTimedOut_ = true;
        host->logger()->info("autoSplashscreen timeout reached, hiding splashscreen");
        self->hideSplashscreen();
    });
    platform::Dispatch::after(timeout_, autoSplashscreenTimeoutWorkItem_);
}

void SplashscreenCover::cancelSplashscreenTimeout()
{
    APP_ASSERT_MAIN_THREAD();
    if (autoSplashscreenTimeoutWorkItem_)
        autoSplashscreenTimeoutWorkItem_->cancel();
    autoSplashscreenTimeoutWorkItem_.reset();
}

} // namespace tidewell
