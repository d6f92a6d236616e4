#pragma once

// The bridge between the page and the plugins. It owns the plugin table, the kept
// calls, the serial queue "bridge" every plugin method runs on, and the current
// configuration. The page's messages come in through receiveMessage (main thread);
// answers, events and other scripts go out as scripts evaluated in the web view
// (main thread). While it is created the bridge injects the page's scripts: its
// core script, native-bridge.js, one script per plugin and the queued ones.
//
// One concern per source file, all in Bridge/:
//   KeelsonBridge.cpp              creation, the configuration and URLs, the injected scripts
//   KeelsonBridgeDispatch.cpp      the road of a call (the page's message in, the plugin
//                                  method on the bridge queue, the answer script out) and
//                                  the other scripts sent to the page
//   KeelsonBridgePresentation.cpp  alerts and view controllers shown for plugins
//   KeelsonBridgeRegistration.cpp  the plugins: built-ins, configured classes, the app's own

#include "Keelson/Bridge/BridgeCollaborators.h"
#include "Keelson/Bridge/BridgeMessage.h"
#include "Keelson/Bridge/JSResult.h"
#include "Keelson/Bridge/KELBridgeDelegate.h"
#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Bridge/StoredCalls.h"
#include "Keelson/Events/KELNotificationRouter.h"
#include "Keelson/Events/KELNotifications.h"
#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Legacy/KELLegacyPluginLayer.h"
#include "Keelson/Legacy/LegacyConfigParser.h"
#include "Keelson/Web/PathMarkers.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/Base/Error.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Threads/Guarded.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

// The bridge's own error: its bridge script could not be put into the page.
inline const std::string KeelsonBridgeErrorDomain = "KeelsonBridge";
platform::Error bridgeScriptMissingError();
// The lines logged when the bridge script cannot be injected.
std::vector<std::string> fatalErrorLines(const platform::Error& error);

// The notification a temporary presentation window's root posts each time it appears.
inline const std::string& tmpViewControllerAppearedNotification = KELNotificationName::tmpViewControllerAppeared;

// The root of a temporary presentation window.
class TmpViewController : public platform::ViewController {
public:
    void viewDidAppear(bool animated) override;
};

class KeelsonBridge final : public KELBridgeProtocol, public std::enable_shared_from_this<KeelsonBridge> {
public:
    // The built-in plugins, registered first in this order when their classes exist.
    static const std::vector<std::string>& builtInPluginClassNames();

    // The local scheme's path markers (see PathMarkers.h).
    static constexpr std::string_view fileStartIdentifier = keelson::fileStartIdentifier;
    static constexpr std::string_view httpInterceptorStartIdentifier = keelson::httpInterceptorStartIdentifier;
    static constexpr std::string_view httpsInterceptorStartIdentifier = keelson::httpsInterceptorStartIdentifier;
    static constexpr std::string_view httpInterceptorUrlParam = keelson::httpInterceptorUrlParam;

    struct Setup {
        std::shared_ptr<const KELInstanceConfiguration> configuration;
        std::weak_ptr<KELBridgeDelegate> delegate;
        std::shared_ptr<LegacyConfigParser> legacyParser;
        std::shared_ptr<AssetPathSink> assetHandler;
        std::shared_ptr<BridgeDelegationHandler> delegationHandler;
        // On: the built-ins and the classes of "packageClassList" are registered, and
        // registration by type is ignored.
        bool autoRegisterPlugins = true;
        // Where keelson.config.json, native-bridge.js, Info.json and the public
        // folder's scripts are read; the running app's package when null.
        std::shared_ptr<const platform::AppPackage> package;
    };

    // Main thread. Runs the whole creation: scripts, plugins, observers.
    static std::shared_ptr<KeelsonBridge> create(Setup setup);
    ~KeelsonBridge() override;
    KeelsonBridge(const KeelsonBridge&) = delete;
    KeelsonBridge& operator=(const KeelsonBridge&) = delete;

    // ---- the page's messages (main thread) ----
    // A message body as the script-message handler gives it: JSON text, or its value.
    // Calls go to handleJSCall, start-up errors to the log, legacy calls to the
    // legacy layer; anything else is ignored without a word.
    void receiveMessage(std::string_view bodyJson);
    void receiveMessageValue(JSValue body);
    // Finds the plugin and method and queues the method on the bridge queue. The
    // listener methods are always the plugin's built-in ones; "checkPermissions" and
    // "requestPermissions" are too unless the plugin declares its own. An unknown
    // plugin or method, or one the plugin does not implement, is logged and left
    // unanswered.
    void handleJSCall(JSCall call);
    void handleLegacyJSCall(const JSCall& call);

    // Every registered plugin, by JS name.
    std::vector<std::shared_ptr<KELPlugin>> registeredPlugins() const;
    // When the page starts over: every plugin drops its listeners, the kept calls go.
    void removeAllPluginListeners();
    void removeAllSavedCalls();

    platform::SerialQueue& dispatchQueue() { return dispatchQueue_; }
    const std::shared_ptr<LegacyConfigParser>& legacyConfigParser() const { return legacyParser_; }
    // The app package the bridge reads its files from.
    const std::shared_ptr<const platform::AppPackage>& package() const { return package_; }
    bool legacyInjectionEnabled() const { return legacyInjection_; }
    // The configuration's setting, applied to the notification router at creation.
    bool handleApplicationNotifications() const { return handleApplicationNotifications_; }

    // ---- KELBridgeProtocol ----
    std::shared_ptr<KELNotificationRouter> notificationRouter() const override { return notificationRouter_; }
    std::shared_ptr<platform::WebView> webView() const override;
    std::shared_ptr<platform::ViewController> viewController() const override;
    bool statusBarVisible() const override;
    void setStatusBarVisible(bool visible) override;
    platform::StatusBarStyle statusBarStyle() const override;
    void setStatusBarStyle(platform::StatusBarStyle style) override;
    platform::StatusBarAnimation statusBarAnimation() const override;
    void setStatusBarAnimation(platform::StatusBarAnimation animation) override;
    platform::UserInterfaceStyle userInterfaceStyle() const override;
    std::shared_ptr<const KELInstanceConfiguration> config() const override;
    void setConfig(std::shared_ptr<const KELInstanceConfiguration> config) override;
    bool autoRegisterPlugins() const override { return autoRegisterPlugins_; }
    bool isDevEnvironment() const override;
    std::string getLocalUrl() const override;
    std::optional<std::string> getLocalMediaUrl() const override;
    void setServerBasePath(const std::filesystem::path& path) override;
    void injectScriptBeforeLoad(const std::string& path) override;

    using KELBridgeProtocol::registerPluginType;
    void registerPluginType(const KELPluginFactory& factory) override;
    void registerPluginInstance(const std::shared_ptr<KELPlugin>& plugin) override;
    std::shared_ptr<KELPlugin> plugin(std::string_view jsName) const override;

    void saveCall(const KELPluginCallPtr& call) override { storedCalls_.save(call); }
    KELPluginCallPtr savedCall(std::string_view callbackId) const override { return storedCalls_.find(callbackId); }
    void releaseCall(const KELPluginCall& call) override { storedCalls_.release(call.callbackId()); }
    void releaseCall(std::string_view callbackId) override { storedCalls_.release(callbackId); }

    void eval(const std::string& script) override;
    void evalWithPlugin(const KELPlugin& plugin, const std::string& script) override;
    using KELBridgeProtocol::triggerJSEvent;
    void triggerJSEvent(const std::string& eventName, const std::string& target,
                        const std::optional<std::string>& data) override;
    void logToJs(const std::string& message, const std::string& level) override;

    std::optional<platform::Url> localURLFromWebURL(const std::optional<platform::Url>& url) const override;
    std::optional<platform::Url> portablePathFromLocalURL(const std::optional<platform::Url>& url) const override;

    void showAlertWith(const std::string& title, const std::string& message, const std::string& buttonTitle) override;
    void presentVC(const std::shared_ptr<platform::ViewController>& controller, bool animated,
                   std::function<void()> completion) override;
    void dismissVC(bool animated, std::function<void()> completion) override;
    void alert(const std::string& title, const std::string& message, const std::string& buttonTitle,
               std::function<void()> completion) override;
    // Main thread: the temporary window presenting a controller, if any.
    std::shared_ptr<platform::Window> tmpWindow() const { return tmpWindow_; }

    void modulePrint(const KELPlugin& plugin, const std::vector<std::string>& items) const override;

private:
    explicit KeelsonBridge(Setup setup);

    // Creation, in order.
    void injectCoreScripts();
    void registerPlugins();
    void observeApplicationNotifications();
    void injectQueuedScripts();
    void enableWebDebugging();

    // Registration.
    std::vector<std::string> packageClassList();
    std::shared_ptr<KELPlugin> loadPlugin(std::shared_ptr<KELPlugin> created);
    void storePlugin(const std::string& jsName, const std::shared_ptr<KELPlugin>& plugin);
    void injectPluginScript(const KELPlugin& plugin);
    // The frames a script of the runtime runs in: the main frame, or also those
    // inside the page whose document is on the local origin.
    enum class ScriptFrames { mainFrame, mainAndLocalFrames };
    void addUserScript(std::string source, ScriptFrames frames = ScriptFrames::mainFrame);

    // Answers: success on the answering thread, failure and evaluation on main.
    void sendSuccess(JSResult result, bool save);
    void sendFailure(JSResultError error);
    void evaluateAnswer(const std::string& script);
    static void runCall(JSCall call, std::shared_ptr<KELPlugin> plugin, std::weak_ptr<KeelsonBridge> bridge,
                        KELPluginMethod::Entry entry);

    std::shared_ptr<const platform::AppPackage> package_;
    // Runs the change on the main queue with the delegate, when there still is one.
    void onDelegate(std::function<void(KELBridgeDelegate&)> change) const;

    std::weak_ptr<KELBridgeDelegate> delegate_;
    std::shared_ptr<LegacyConfigParser> legacyParser_;
    std::shared_ptr<AssetPathSink> assetHandler_;
    std::shared_ptr<BridgeDelegationHandler> delegationHandler_;
    const bool autoRegisterPlugins_;
    const bool handleApplicationNotifications_;
    const std::shared_ptr<KELNotificationRouter> notificationRouter_ = std::make_shared<KELNotificationRouter>();

    platform::Guarded<std::shared_ptr<const KELInstanceConfiguration>> config_;

    // Changed on the main thread; read from plugins' threads too.
    platform::Guarded<std::map<std::string, std::shared_ptr<KELPlugin>, std::less<>>> plugins_;

    StoredCalls storedCalls_;

    bool legacyInjection_ = false;
    std::unique_ptr<KELLegacyPluginManager> legacyPluginManager_;

    struct ScriptsBeforeLoad {
        std::vector<std::string> paths;
        bool accepting = true;
    };
    platform::Guarded<ScriptsBeforeLoad> scriptsBeforeLoad_;

    std::shared_ptr<platform::Window> tmpWindow_;
    std::vector<platform::ObserverToken> observers_;

    // Last: destroyed first, so the queued methods finish while the rest still exists.
    platform::SerialQueue dispatchQueue_{"bridge"};
};

} // namespace keelson
