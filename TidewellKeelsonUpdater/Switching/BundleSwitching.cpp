/*
 * Makes the web view show the bundle that the core's markers name. A switch moves the markers
 * first and then goes through _reload, which reads the current id back, resolves its folder and
 * hands the web view's part to the main thread. There the base path is set, the page is loaded and
 * the ready watchdog is armed, whose time-out can lead back to _resetToLastSuccessful.
 * setInitialPath sets a base path without loading a page. The keep-URL-path flag travels
 * separately, as a script.
 */
#include "TidewellKeelsonUpdater/Switching/BundleSwitching.h"

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Platform/Net/Url.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Switching/ReadySignal.h"

#include <chrono>
#include <system_error>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

// The server URL with the path, query and fragment of the page being shown, so
// the new bundle opens on the same page of the same origin.
std::optional<platform::Url> urlKeepingPage(const platform::Url& serverUrl, const std::string& currentPage)
{
    auto page = platform::Url::parse(currentPage);
    if (!page)
        return std::nullopt;
    // Scheme, host and port come from the server, the rest from the page: a server on port 8100
    // and a page /shop?id=7#top shown from port 3000 give /shop?id=7#top on port 8100. A port of
    // -1 stands for none and is left out.
    std::string text = serverUrl.scheme() + "://" + serverUrl.host();
    if (serverUrl.port() != -1)
        text += ":" + std::to_string(serverUrl.port());
    std::string path = page->path();
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    text += path;
    if (auto query = page->query())
        text += "?" + *query;
    if (auto fragment = page->fragment())
        text += "#" + *fragment;
    return platform::Url::parse(text);
}

std::shared_ptr<keelson::KELBridgeViewController> bridgeViewController(const UpdaterPluginHost& host)
{
    // Null without a bridge and also when its view controller is of another class; callers treat
    // both alike.
    auto bridge = host.bridge();
    return std::dynamic_pointer_cast<keelson::KELBridgeViewController>(bridge ? bridge->viewController() : nullptr);
}

// Makes the fallback current when it can be trusted: a bundle other than the one
// being left, not failed, and whole (set checks its folder, index.html and record).
// A failed fallback, or the bundle being left, would be rolled back onto itself at
// every ready time-out.
bool switchToTrustedFallback(UpdaterPluginHost& host)
{
    TidewellUpdater& core = host.implementation();
    BundleInfo fallback = core.getFallbackBundle();
    if (fallback.isBuiltin() || fallback.isErrorStatus() || fallback.getId() == core.getCurrentBundleId())
        return false;
    host.logger()->info("Resetting to: " + fallback.toString());
    return core.set(fallback.getId());
}

// Markers only: the trusted fallback (when asked for) or builtin becomes current.
void leaveCurrentBundle(UpdaterPluginHost& host, bool toLastSuccessful)
{
    if (toLastSuccessful && switchToTrustedFallback(host))
        return;
    host.logger()->info("Resetting to builtin version");
    host.implementation().reset();
}

} // namespace

BundleSwitching::BundleSwitching(std::weak_ptr<UpdaterPluginHost> host) : host_(std::move(host)) {}

fs::path BundleSwitching::currentBundleFolder() const
{
    auto host = host_.lock();
    if (!host)
        return {};
    TidewellUpdater& core = host->implementation();
    std::string id = core.getCurrentBundleId();
    if (id == BundleInfo::ID_BUILTIN)
        return host->builtinBundleFolder();
    // An id that names no folder is served from builtin's, as a missing folder is.
    return core.getBundleDirectory(id).value_or(host->builtinBundleFolder());
}

bool BundleSwitching::_reload()
{
    auto host = host_.lock();
    if (!host || !host->bridge())
        return false;
    // Takes up a signal the outgoing page may have left, so that it is not mistaken for the new
    // page being ready.
    host->readySignal().semaphoreUp();
    std::string id = host->implementation().getCurrentBundleId();
    fs::path folder = currentBundleFolder();
    host->logger()->info("Reloading " + id);
    // folder is captured by reference, which holds because syncOnMain returns only after the
    // lambda has run.
    return platform::syncOnMain([this, &folder] { return reloadOnMain(folder); });
}

bool BundleSwitching::reloadOnMain(const fs::path& folder)
{
    auto host = host_.lock();
    if (!host)
        return false;
    Logger& logger = *host->logger();
    auto controller = bridgeViewController(*host);
    if (!controller) {
        logger.error("Cannot get viewController");
        return false;
    }
    auto bridge = controller->bridge();
    if (!bridge) {
        logger.error("Cannot get kelBridge");
        return false;
    }
    auto webView = controller->webView();
    std::string currentPage = webView ? webView->url() : std::string();
    if (!host->keepUrlPathAfterReload()) {
        controller->setServerBasePathWithPath(folder);
    } else if (currentPage.empty()) {
        logger.error("vc.webView?.url is null? Falling back to base path reload.");
        controller->setServerBasePathWithPath(folder);
    } else {
        // The base path comes first so that the request below is served from the new folder.
        // Setting it on the bridge does not load a page, so the load is requested explicitly; the
        // other branches leave both to the controller.
        bridge->setServerBasePath(folder);
        auto keptPage = urlKeepingPage(bridge->config()->serverURL(), currentPage);
        if (!keptPage) {
            logger.error("Unable to build final URL when keeping path after reload; falling back to base path");
            controller->setServerBasePathWithPath(folder);
        } else {
            webView->loadRequest(keptPage->absoluteString(), std::chrono::seconds(60));
        }
    }
    // The branches above, fallbacks included, all end here. Arming the watchdog anew gives the new
    // page its full time to call notifyAppReady.
    host->readySignal().checkAppReady();
    host->notifyListeners("appReloaded", keelson::JSObject{}, false);
    return true;
}

bool BundleSwitching::_resetToLastSuccessful(bool toLastSuccessful)
{
    auto host = host_.lock();
    // The view controller is looked for before the markers move; otherwise the current bundle
    // would change with no web view to follow it.
    if (!host || !bridgeViewController(*host))
        return false;
    leaveCurrentBundle(*host, toLastSuccessful);
    return _reload();
}

std::string BundleSwitching::keepUrlPathFlagScript(bool enabled)
{
    // Turning the flag on stores '1' and sets a window property; turning it off removes both, so
    // off means absent and not a stored '0'. Storage access can throw, hence the inner try, and
    // the event is still sent then. createEvent covers engines where CustomEvent cannot be
    // constructed. The key is pasted between single quotes and must not contain one.
    if (enabled)
        return "(function(){ try { localStorage.setItem('" + keepUrlPathFlagKey +
            "', '1'); } catch (err) {} window.__tidewellKeepUrlPathAfterReload = true; var evt; try { evt = new "
            "CustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', { detail: { enabled: true } }); } catch (e) { evt "
            "= document.createEvent('CustomEvent'); evt.initCustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', "
            "false, false, { enabled: true }); } window.dispatchEvent(evt); })();";
    return "(function(){ try { localStorage.removeItem('" + keepUrlPathFlagKey +
        "'); } catch (err) {} delete window.__tidewellKeepUrlPathAfterReload; var evt; try { evt = new "
        "CustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', { detail: { enabled: false } }); } catch (e) { evt = "
        "document.createEvent('CustomEvent'); evt.initCustomEvent('KeelsonUpdaterKeepUrlPathAfterReload', false, "
        "false, { enabled: false }); } window.dispatchEvent(evt); })();";
}

void BundleSwitching::syncKeepUrlPathFlag(bool enabled)
{
    std::string script = keepUrlPathFlagScript(enabled);
    platform::Dispatch::main().async([weakHost = host_, script = std::move(script), enabled] {
        auto host = weakHost.lock();
        auto bridge = host ? host->bridge() : nullptr;
        auto webView = bridge ? bridge->webView() : nullptr;
        if (!webView)
            return;
        // The user script serves later page loads, the evaluation the page already open. The
        // evaluation runs even when that value was installed before.
        host->bundleSwitching().installKeepUrlPathFlag(script, enabled);
        webView->evaluateJavaScript(script);
    });
}

void BundleSwitching::installKeepUrlPathFlag(const std::string& script, bool enabled)
{
    auto host = host_.lock();
    auto controller = host ? bridgeViewController(*host) : nullptr;
    auto contentController = controller ? controller->userContentController() : nullptr;
    auto lastValue = keepUrlPathFlagLastValue_.lock();
    // An empty last value equals neither true nor false, so the first call installs its script
    // even for false. Calls with true, true, false add two scripts. Without a content controller
    // the value stays unrecorded, and a later call tries again.
    if (!contentController || *lastValue == enabled)
        return;
    contentController->addUserScript({script, platform::UserScriptInjectionTime::atDocumentStart, true});
    *lastValue = enabled;
}

std::optional<bool> BundleSwitching::keepUrlPathFlagLastValue() const { return *keepUrlPathFlagLastValue_.lock(); }

bool BundleSwitching::setInitialPath()
{
    auto host = host_.lock();
    auto bridge = host ? host->bridge() : nullptr;
    if (!bridge)
        return false;
    if (host->keepUrlPathAfterReload())
        syncKeepUrlPathFlag(true);
    // An earlier run's watchdog failed it, and that run ended before its roll-back.
    if (BundleInfo current = host->implementation().getCurrentBundle(); current.isErrorStatus()) {
        host->logger()->error("Current bundle failed before, not loading it: " + current.toString());
        // Moves the markers without a reload; the id and folder are read after this, so they
        // already belong to the replacement.
        leaveCurrentBundle(*host, true);
    }
    std::string id = host->implementation().getCurrentBundleId();
    fs::path folder = currentBundleFolder();
    std::error_code error;
    // This overload does not throw; a folder that cannot be checked counts as missing, and builtin
    // is served.
    if (!fs::exists(folder, error)) {
        host->logger()->error("Initial load fail - file at path " + folder.string() +
                              " doesn't exist. Defaulting to buildin!! " + id);
        folder = host->builtinBundleFolder();
    }
    host->logger()->info("Initial load " + id);
    bridge->setServerBasePath(folder);
    return true;
}

std::optional<std::string> BundleSwitching::setAndReload(const std::string& id)
{
    auto host = host_.lock();
    if (!host)
        return "Reload failed";
    bool switched = host->implementation().set(id);
    host->logger()->info("Set active bundle: " + id);
    // When set refuses the bundle, nothing is reloaded. When the reload fails instead, the marker
    // has already moved and is not moved back here.
    if (!switched)
        return "Update failed, id " + id + " doesn't exist";
    if (_reload())
        return std::nullopt;
    host->logger()->error("Reload failed");
    return "Reload failed";
}

} // namespace tidewell
