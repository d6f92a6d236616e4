#pragma once

// The bridge as plugins and the other runtime parts see it: the web view and
// controller it serves, the configuration, plugin registration, kept calls, scripts
// sent to the page, and presentations. Everything here may be called from any
// thread; what touches the web view or the screen moves to the main thread itself.

#include "Keelson/Events/KELNotificationRouter.h"
#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/Application.h"
#include "Platform/App/ScreenAppearance.h"
#include "Platform/App/UserInterfaceStyle.h"
#include "Platform/Net/Url.h"
#include "Platform/Web/WebView.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

// How registration by type makes a plugin with its plain initialiser.
using KELPluginFactory = std::function<std::shared_ptr<KELPlugin>()>;

class KELBridgeProtocol {
public:
    virtual ~KELBridgeProtocol() = default;

    // The delegate's web view and view controller; nullptr when there are none.
    virtual std::shared_ptr<platform::WebView> webView() const = 0;
    virtual std::shared_ptr<platform::ViewController> viewController() const = 0;

    // The delegate's status bar: reads come from it, writes go to it on the main
    // queue. Without a delegate the reads give the defaults and writes do nothing.
    virtual bool statusBarVisible() const = 0;
    virtual void setStatusBarVisible(bool visible) = 0;
    virtual platform::StatusBarStyle statusBarStyle() const = 0;
    virtual void setStatusBarStyle(platform::StatusBarStyle style) = 0;
    virtual platform::StatusBarAnimation statusBarAnimation() const = 0;
    virtual void setStatusBarAnimation(platform::StatusBarAnimation animation) = 0;

    // The light or dark style of the delegate's view controller, which follows the
    // desktop's setting; unspecified without one. Each change is posted as
    // platform::userInterfaceStyleDidChangeNotification.
    virtual platform::UserInterfaceStyle userInterfaceStyle() const = 0;

    // Routes user notifications to the plugins' handlers; created with the bridge.
    virtual std::shared_ptr<KELNotificationRouter> notificationRouter() const = 0;

    // The current configuration; replaced when the server base path changes.
    virtual std::shared_ptr<const KELInstanceConfiguration> config() const = 0;
    virtual void setConfig(std::shared_ptr<const KELInstanceConfiguration> config) = 0;
    virtual bool autoRegisterPlugins() const = 0;
    // The app's property list holds "KEELSON_DEBUG" as the text "true".
    virtual bool isDevEnvironment() const = 0;
    // There is no simulator on a desktop.
    bool isSimEnvironment() const { return false; }
    // The absolute text of the configuration's localURL.
    virtual std::string getLocalUrl() const = 0;
    // The loopback origin that streams the served bundle to media elements
    // (http://127.0.0.1:PORT/TOKEN); none when the asset handler offers none.
    virtual std::optional<std::string> getLocalMediaUrl() const = 0;
    // When a folder exists at the path: the configuration serves it from now on and
    // the asset handler is told. Otherwise nothing. Reloading is the caller's part.
    virtual void setServerBasePath(const std::filesystem::path& path) = 0;
    // A script of the app package's "public" folder to inject at document start,
    // honoured only while the bridge is being created.
    virtual void injectScriptBeforeLoad(const std::string& path) = 0;

    // ---- registration (main thread) ----
    // Honoured only when automatic registration is off.
    virtual void registerPluginType(const KELPluginFactory& factory) = 0;
    template <typename Plugin>
    void registerPluginType()
    {
        registerPluginType([] { return std::make_shared<Plugin>(); });
    }
    virtual void registerPluginInstance(const std::shared_ptr<KELPlugin>& plugin) = 0;
    // The plugin registered under that JS name, or nullptr.
    virtual std::shared_ptr<KELPlugin> plugin(std::string_view jsName) const = 0;

    // ---- kept calls, each under the store's lock ----
    // Stored under its callbackId, replacing an earlier one.
    virtual void saveCall(const KELPluginCallPtr& call) = 0;
    virtual KELPluginCallPtr savedCall(std::string_view callbackId) const = 0;
    virtual void releaseCall(const KELPluginCall& call) = 0;
    virtual void releaseCall(std::string_view callbackId) = 0;

    // ---- scripts for the page, evaluated on the main thread ----
    virtual void eval(const std::string& script) = 0;
    // Run with the page's object of the plugin (by its getId()).
    virtual void evalWithPlugin(const KELPlugin& plugin, const std::string& script) = 0;
    // data is JSON text.
    virtual void triggerJSEvent(const std::string& eventName, const std::string& target,
                                const std::optional<std::string>& data) = 0;
    void triggerJSEvent(const std::string& eventName, const std::string& target)
    {
        triggerJSEvent(eventName, target, std::nullopt);
    }
    void triggerWindowJSEvent(const std::string& eventName, const std::optional<std::string>& data = std::nullopt)
    {
        triggerJSEvent(eventName, "window", data);
    }
    void triggerDocumentJSEvent(const std::string& eventName, const std::optional<std::string>& data = std::nullopt)
    {
        triggerJSEvent(eventName, "document", data);
    }
    // A line in the page's console; a result the script gives goes to the runtime log.
    virtual void logToJs(const std::string& message, const std::string& level) = 0;

    // ---- URLs ----
    // "res:" URLs name files of the web folder, "file:" URLs stay as they are; any
    // other URL, or none, gives nothing.
    virtual std::optional<platform::Url> localURLFromWebURL(const std::optional<platform::Url>& url) const = 0;
    // A device file as the page can load it through the asset handler.
    virtual std::optional<platform::Url> portablePathFromLocalURL(const std::optional<platform::Url>& url) const = 0;

    // ---- presentations on the main thread ----
    virtual void showAlertWith(const std::string& title, const std::string& message,
                               const std::string& buttonTitle) = 0;
    // A popover-style controller over the bridge view controller; any other on a
    // temporary window covering the bridge view controller's screen
    // (Backend::createCoveringWindow), dropped once the controller is gone.
    virtual void presentVC(const std::shared_ptr<platform::ViewController>& controller, bool animated,
                           std::function<void()> completion) = 0;
    virtual void dismissVC(bool animated, std::function<void()> completion) = 0;
    // A message dialog with one button over the topmost controller of the bridge
    // view controller's screen. The completion (may be empty) runs on the main
    // thread once the button was pressed and the dialog is gone, or at once when
    // there is no screen to show it on.
    virtual void alert(const std::string& title, const std::string& message, const std::string& buttonTitle,
                       std::function<void()> completion) = 0;

    // "⚡️  <plugin identifier> - <items joined by spaces>" in the runtime log.
    virtual void modulePrint(const KELPlugin& plugin, const std::vector<std::string>& items) const = 0;
};

} // namespace keelson
