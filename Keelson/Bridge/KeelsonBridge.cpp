// The bridge's creation, its configuration and URLs, and the scripts it injects.

#include "Keelson/KeelsonBridge.h"

#include "Keelson/Bridge/BridgeScripts.h"
#include "Keelson/Bridge/UTF8File.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Web/PathMarkers.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Platform/App/Application.h"
#include "Platform/App/InfoPlist.h"
#include "Platform/Net/PercentEncoding.h"

#include <system_error>

namespace keelson {

// The domain set here is what fatalErrorLines compares to pick the rebuild advice; with another
// domain the same failure would be reported as "Unknown error".
platform::Error bridgeScriptMissingError()
{
    return platform::Error{KeelsonBridgeErrorDomain, 0, "Unable to export JavaScript bridge code to webview"};
}

std::vector<std::string> fatalErrorLines(const platform::Error& error)
{
    std::vector<std::string> lines{"⚡️ ❌  Keelson: FATAL ERROR", "⚡️ ❌  Error was:  " + error.message};
    // Only the middle of the report depends on the domain: a bridge error gets two lines on how to
    // rebuild and check the package, any other gets one. The heading, the error's message and the
    // closing line are common to both.
    if (error.domain == KeelsonBridgeErrorDomain) {
        lines.push_back("⚡️ ❌  Unable to export required Bridge JavaScript. Bridge will not function.");
        lines.push_back("⚡️ ❌  Rebuild the app package (tools/build build App puts native-bridge.js into its "
                        "Resources/ folder) and check it with App --check --package DIR.");
    } else {
        lines.push_back("⚡️ ❌  Unknown error");
    }
    lines.push_back("⚡️ ❌  Please verify your installation or file an issue");
    return lines;
}

const std::vector<std::string>& KeelsonBridge::builtInPluginClassNames()
{
    static const std::vector<std::string> names{"KELHttpPlugin", "KELConsolePlugin", "KELWebViewPlugin",
                                                "KELCookiesPlugin"};
    return names;
}

// setup.configuration must not be null, since it is dereferenced here; a null package falls back
// to the main one. Members are initialised in the order the class declares them, not in the order
// of this list, so handleApplicationNotifications_ has to stay declared before config_, which
// moves the configuration away.
KeelsonBridge::KeelsonBridge(Setup setup)
    : package_(setup.package ? std::move(setup.package) : platform::AppPackage::main()),
      delegate_(std::move(setup.delegate)), legacyParser_(std::move(setup.legacyParser)),
      assetHandler_(std::move(setup.assetHandler)), delegationHandler_(std::move(setup.delegationHandler)),
      autoRegisterPlugins_(setup.autoRegisterPlugins),
      handleApplicationNotifications_(setup.configuration->handleApplicationNotifications()),
      config_(std::move(setup.configuration))
{
}

// The constructor is kept apart from these steps because weak_from_this() gives an empty pointer
// until a shared_ptr owns the object. Code that takes weak pointers to the bridge, such as
// observeApplicationNotifications, must therefore run from here and not from the constructor.
std::shared_ptr<KeelsonBridge> KeelsonBridge::create(Setup setup)
{
    // Steps that need the bridge as a shared object run once it is one.
    std::shared_ptr<KeelsonBridge> bridge(new KeelsonBridge(std::move(setup)));
    bridge->notificationRouter_->setHandleApplicationNotifications(bridge->handleApplicationNotifications_);
    if (bridge->delegationHandler_)
        bridge->delegationHandler_->setBridge(bridge);
    // The core scripts are added before plugins register and before the queued scripts, so those
    // find native-bridge.js already in the list ahead of them.
    bridge->injectCoreScripts();
    bridge->registerPlugins();
    // In the legacy case this bridge does not observe the application notifications and so sends
    // no "resume" or "pause" itself. In the other case legacyPluginManager_ stays null, which
    // makes handleLegacyJSCall ignore its calls.
    if (bridge->legacyInjection_) {
        // The layer has no plugins of its own to register.
        bridge->legacyPluginManager_ = std::make_unique<KELLegacyPluginManager>();
        if (bridge->delegationHandler_)
            bridge->legacyPluginManager_->injectScripts(bridge->delegationHandler_->contentController(),
                                                        *bridge->package_);
    } else {
        bridge->observeApplicationNotifications();
    }
    // This comes after registerPlugins so that a path handed to injectScriptBeforeLoad during
    // registration is still taken. The call also closes the queue for good.
    bridge->injectQueuedScripts();
    // When the root of a covering window appears again, its presented controller is gone and the
    // window can go too. The weak pointer keeps this observer from holding the bridge alive, which
    // would stop the destructor from ever removing it.
    bridge->observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        tmpViewControllerAppearedNotification,
        [weak = std::weak_ptr(bridge)](const platform::Notification&) {
            if (auto bridge = weak.lock())
                bridge->tmpWindow_.reset();
        },
        nullptr, bridge.get()));
    bridge->enableWebDebugging();
    return bridge;
}

KeelsonBridge::~KeelsonBridge()
{
    // The callbacks hold weak pointers, so one that fires during destruction finds no bridge and
    // does nothing. Removing the tokens keeps the notification center from collecting observers of
    // bridges that are gone.
    for (auto token : observers_)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (!delegationHandler_)
        return;
    // The last owner may let the bridge go on its own queue; the handler's
    // controller is the main thread's.
    if (platform::Dispatch::isMainThread())
        delegationHandler_->cleanUp();
    else
        platform::Dispatch::main().async([handler = delegationHandler_] { handler->cleanUp(); });
}

// ---- creation ----

void KeelsonBridge::addUserScript(std::string source, ScriptFrames frames)
{
    // Without a delegation handler there is no content controller to add to, and the script is
    // dropped without a log line.
    if (!delegationHandler_)
        return;
    std::vector<std::string> subFrameOrigins;
    if (frames == ScriptFrames::mainAndLocalFrames) {
        auto configuration = config();
        const auto& local = configuration->localURL();
        subFrameOrigins.push_back(local.scheme() + "://" + local.host());
    }
    delegationHandler_->contentController().addUserScript(
        {std::move(source), platform::UserScriptInjectionTime::atDocumentStart, true, std::move(subFrameOrigins)});
}

void KeelsonBridge::injectCoreScripts()
{
    // The local shared_ptr keeps this configuration alive while localURL refers into it, even if
    // setConfig puts another in its place meanwhile.
    auto configuration = config();
    const auto& localURL = configuration->localURL().absoluteString();
    addUserScript(coreScript(isDevEnvironment(), configuration->loggingEnabled(), localURL));
    auto path = package_->pathForResource("native-bridge", "js");
    std::optional<std::string> source = path ? readUTF8File(*path) : std::nullopt;
    if (source) {
        // Frames of the local origin get the bridge script's page fixes, which need no answers from native code.
        addUserScript(frameServerUrlScript(localURL), ScriptFrames::mainAndLocalFrames);
        addUserScript(std::move(*source), ScriptFrames::mainAndLocalFrames);
        return;
    }
    // A missing file and an unreadable one get different first lines, then the same fatal report.
    // Nothing is thrown: create goes on and returns a bridge whose page has the core script but
    // not native-bridge.js.
    if (!path)
        KELLog::print({"ERROR: Required native-bridge.js file in Keelson not found. Bridge will not function!"});
    else
        KELLog::print({"ERROR: Unable to read required native-bridge.js file from the Keelson framework. Bridge will "
                       "not function!"});
    for (const auto& line : fatalErrorLines(bridgeScriptMissingError()))
        KELLog::print({line});
}

void KeelsonBridge::observeApplicationNotifications()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // Builds one callback per event name. Each callback owns its copy of the name and a weak
    // pointer to the bridge, as both are used long after this method has returned.
    auto documentEvent = [weak = weak_from_this()](std::string event) {
        return [weak, event = std::move(event)](const platform::Notification&) {
            if (auto bridge = weak.lock())
                bridge->triggerDocumentJSEvent(event);
        };
    };
    observers_.push_back(center.addObserver(platform::ApplicationNotification::willEnterForeground,
                                            documentEvent("resume"), &platform::Dispatch::main(), this));
    observers_.push_back(center.addObserver(platform::ApplicationNotification::didEnterBackground,
                                            documentEvent("pause"), &platform::Dispatch::main(), this));
}

void KeelsonBridge::injectScriptBeforeLoad(const std::string& path)
{
    // The flag and the list share one lock. Once injectQueuedScripts has cleared the flag, a path
    // given here is dropped silently.
    auto scripts = scriptsBeforeLoad_.lock();
    if (scripts->accepting)
        scripts->paths.push_back(path);
}

void KeelsonBridge::injectQueuedScripts()
{
    std::vector<std::string> queued;
    {
        // Taking the paths and closing the queue happen under one lock, so no path can slip in
        // between and be left unread. The files are then looked up and read with the lock
        // released.
        auto scripts = scriptsBeforeLoad_.lock();
        queued.swap(scripts->paths);
        scripts->accepting = false;
    }
    for (const auto& path : queued) {
        // The extension is passed separately, so ".js" is taken out of the path first:
        // "lib/start.js" and "lib/start" both look for "public/lib/start" with extension "js". A
        // path that fails is logged and skipped, and the later ones still go in, in the order they
        // were queued.
        auto file = package_->pathForResource("public/" + removingEvery(path, ".js"), "js");
        if (!file) {
            KELLog::print({"WARNING: Unable to inject js from path " + path});
            continue;
        }
        auto source = readUTF8File(*file);
        if (!source) {
            KELLog::print({"Unable to inject js file"});
            continue;
        }
        addUserScript(std::move(*source));
    }
}

void KeelsonBridge::enableWebDebugging()
{
    // WebKitGTK lets the inspector in on every version: no system-version check.
    if (auto view = webView())
        view->setInspectable(config()->isWebDebuggable());
}

// ---- configuration, URLs ----

std::shared_ptr<platform::WebView> KeelsonBridge::webView() const
{
    auto delegate = delegate_.lock();
    return delegate ? delegate->bridgedWebView() : nullptr;
}

std::shared_ptr<platform::ViewController> KeelsonBridge::viewController() const
{
    auto delegate = delegate_.lock();
    return delegate ? delegate->bridgedViewController() : nullptr;
}

// The change is posted even when the caller is on the main thread, so a getter called right after
// a setter may still give the old value. The delegate is looked up when the task runs; if it has
// gone by then, the change is dropped.
void KeelsonBridge::onDelegate(std::function<void(KELBridgeDelegate&)> change) const
{
    platform::Dispatch::main().async([delegate = delegate_, change = std::move(change)] {
        if (auto live = delegate.lock())
            change(*live);
    });
}

bool KeelsonBridge::statusBarVisible() const
{
    auto delegate = delegate_.lock();
    // Without a delegate the status bar counts as visible.
    return !delegate || !delegate->prefersStatusBarHidden();
}

void KeelsonBridge::setStatusBarVisible(bool visible)
{
    onDelegate([visible](KELBridgeDelegate& delegate) { delegate.setStatusBarVisible(visible); });
}

platform::StatusBarStyle KeelsonBridge::statusBarStyle() const
{
    auto delegate = delegate_.lock();
    return delegate ? delegate->preferredStatusBarStyle() : platform::StatusBarStyle::defaultStyle;
}

void KeelsonBridge::setStatusBarStyle(platform::StatusBarStyle style)
{
    onDelegate([style](KELBridgeDelegate& delegate) { delegate.setStatusBarStyle(style); });
}

platform::StatusBarAnimation KeelsonBridge::statusBarAnimation() const
{
    auto delegate = delegate_.lock();
    return delegate ? delegate->preferredStatusBarUpdateAnimation() : platform::StatusBarAnimation::fade;
}

void KeelsonBridge::setStatusBarAnimation(platform::StatusBarAnimation animation)
{
    onDelegate([animation](KELBridgeDelegate& delegate) { delegate.setStatusBarAnimation(animation); });
}

platform::UserInterfaceStyle KeelsonBridge::userInterfaceStyle() const
{
    auto controller = viewController();
    return controller ? controller->userInterfaceStyle() : platform::UserInterfaceStyle::unspecified;
}

// The pointer is copied while the lock is held, and the caller then reads its own snapshot without
// locking. Code that needs several values to agree should call this once and keep the result, as
// addUserScript does.
std::shared_ptr<const KELInstanceConfiguration> KeelsonBridge::config() const { return *config_.lock(); }

void KeelsonBridge::setConfig(std::shared_ptr<const KELInstanceConfiguration> config)
{
    *config_.lock() = std::move(config);
}

bool KeelsonBridge::isDevEnvironment() const
{
    // The comparison is exact, so "TRUE", "1" or a missing entry all mean no development
    // environment.
    return package_->infoPlist().string(platform::InfoPlistKey::debug) == "true";
}

std::string KeelsonBridge::getLocalUrl() const { return config()->localURL().absoluteString(); }

std::optional<std::string> KeelsonBridge::getLocalMediaUrl() const
{
    return assetHandler_ ? assetHandler_->mediaOrigin() : std::nullopt;
}

void KeelsonBridge::setServerBasePath(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing; a
    // path that names a plain file is turned away too.
    if (!std::filesystem::is_directory(path, error))
        return;
    // Configurations are shared as const, so a changed location means a new object. Snapshots
    // taken earlier keep the old location, while later calls of localURLFromWebURL use the new
    // one.
    setConfig(config()->updatingAppLocation(platform::Url::fileUrl(path)));
    if (assetHandler_)
        assetHandler_->setAssetPath(path);
}

std::optional<platform::Url> KeelsonBridge::localURLFromWebURL(const std::optional<platform::Url>& url) const
{
    if (!url)
        return std::nullopt;
    // The URL's path is percent-encoded and is decoded before it is appended: "/img/a%20b.png"
    // names the file "img/a b.png" under the app location.
    if (url->scheme() == "res")
        return config()->appLocation().appendingPathComponent(platform::PercentEncoding::decodePath(url->path()));
    if (url->scheme() == "file")
        return url;
    return std::nullopt;
}

std::optional<platform::Url> KeelsonBridge::portablePathFromLocalURL(const std::optional<platform::Url>& url) const
{
    if (!url)
        return std::nullopt;
    return platform::Url::parse(config()->localURL().absoluteString() + std::string(fileStartIdentifier) + url->path());
}

void KeelsonBridge::modulePrint(const KELPlugin& plugin, const std::vector<std::string>& items) const
{
    std::string joined;
    // The space goes before each item but the first, so {"a", "b"} gives "a b" and an empty list
    // gives empty text.
    for (std::size_t index = 0; index < items.size(); ++index)
        joined += (index == 0 ? "" : " ") + items[index];
    KELLog::print({"⚡️ ", plugin.pluginId(), "-", joined});
}

} // namespace keelson
