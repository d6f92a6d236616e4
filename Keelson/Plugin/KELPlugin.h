#pragma once

// The base class of every plugin: the names it is known by, its configuration, the
// page's event listeners it keeps, and event data held back until a first listener
// comes. A concrete plugin also derives from KELBridgedPlugin:
//
//   class EchoPlugin : public KELPlugin, public KELBridgedPlugin {
//   public:
//       std::string identifier() const override { return "EchoPlugin"; }
//       std::string jsName() const override { return "Echo"; }
//       const std::vector<KELPluginMethod>& pluginMethods() const override
//       {
//           static const std::vector<KELPluginMethod> methods{
//               {"echo", KELPluginReturnType::promise, &EchoPlugin::echo}};
//           return methods;
//       }
//       void echo(const KELPluginCallPtr& call) { call->resolve(call->dictionaryRepresentation()); }
//   };
//
// Plugins are held by std::shared_ptr; a plugin keeps its bridge and web view weakly.

#include "Keelson/JS/JSValue.h"
#include "Keelson/Plugin/KELPluginMethod.h"
#include "Keelson/Plugin/PluginConfig.h"
#include "Platform/App/Application.h"
#include "Platform/Threads/Guarded.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace platform {
class WebView;
// A navigation the web view is about to make; defined with the navigation policy.
struct NavigationAction;
} // namespace platform

namespace keelson {

class KELBridgeProtocol;

class KELPlugin : public std::enable_shared_from_this<KELPlugin> {
public:
    // The plain initialiser: the bridge sets the plugin up when it registers it.
    KELPlugin() = default;
    // A plugin made for a bridge directly, with its names given.
    KELPlugin(const std::shared_ptr<KELBridgeProtocol>& bridge, std::string pluginId, std::string pluginName);
    virtual ~KELPlugin() = default;
    KELPlugin(const KELPlugin&) = delete;
    KELPlugin& operator=(const KELPlugin&) = delete;

    // Run by the bridge at registration (main thread): takes the bridge and its web
    // view, turns date stringifying on, starts with no listeners and no held-back
    // data, takes the names from the KELBridgedPlugin description, then runs load().
    void setUp(const std::shared_ptr<KELBridgeProtocol>& bridge);
    // Called once after set-up; does nothing by default.
    virtual void load() {}

    // Set at registration, before any call reaches the plugin.
    std::shared_ptr<KELBridgeProtocol> bridge() const { return bridge_.lock(); }
    std::shared_ptr<platform::WebView> webView() const { return webView_.lock(); }
    const std::string& pluginId() const { return pluginId_; }
    const std::string& pluginName() const { return pluginName_; }
    std::string getId() const { return pluginName_; }

    // Dates inside a call's options reach the plugin as ISO 8601 texts while this is
    // on (the default). Readable and settable from any thread.
    bool shouldStringifyDatesInCalls() const { return stringifyDates_.load(); }
    void setShouldStringifyDatesInCalls(bool stringify) { stringifyDates_.store(stringify); }

    // The plugin's section of the configuration, keyed by its pluginName; nullptr
    // once the bridge is gone.
    std::shared_ptr<const PluginConfig> getConfig() const;
    std::optional<JSValue> getConfigValue(std::string_view key) const;

    // Shortcuts to the call's getters.
    std::string getString(const KELPluginCall& call, std::string_view key, std::string defaultValue) const;
    bool getBool(const KELPluginCall& call, std::string_view key, bool defaultValue) const;

    // ---- listeners (any thread) ----
    void addEventListener(const std::string& eventName, const KELPluginCallPtr& listener);
    void removeEventListener(const std::string& eventName, const KELPluginCallPtr& listener);
    // Each listener of the event, in order, is resolved with the data. Without a
    // listener the data is dropped, or held back for the first listener when
    // retainUntilConsumed is set.
    void notifyListeners(const std::string& eventName, const JSObject& data, bool retainUntilConsumed = false);
    void sendRetainedArgumentsForEvent(const std::string& eventName);
    // nullopt when the event has no list at all.
    std::optional<std::vector<KELPluginCallPtr>> getListeners(const std::string& eventName) const;
    bool hasListeners(const std::string& eventName) const;

    // ---- methods every plugin offers the page without declaring them ----
    // "eventName": the event; the call is kept alive and answered on every event.
    virtual void addListener(const KELPluginCallPtr& call);
    // "eventName" and "callbackId" name a kept listener, which is removed and released.
    virtual void removeListener(const KELPluginCallPtr& call);
    // Drops every listener, then resolves the call; call may be null (the bridge's
    // removeAllPluginListeners). Kept calls are not released here.
    virtual void removeAllListeners(const KELPluginCallPtr& call);
    virtual void checkPermissions(const KELPluginCallPtr& call);
    virtual void requestPermissions(const KELPluginCallPtr& call);

    // The entry serving one of the five methods above by its selector ("addListener:");
    // empty for any other selector.
    static KELPluginMethod::Entry builtInEntry(std::string_view selector);

    // Whether the plugin decides this navigation itself: true cancels it, false
    // allows it. nullopt, the default, has no opinion.
    virtual std::optional<bool> shouldOverrideLoad(const platform::NavigationAction& action);

    virtual bool supportsPopover() const { return true; }
    // Points the controller's popover at the centre of the bridge view controller's
    // view, without an arrow; the second form also sets its preferred content size.
    // Nothing happens without a bridge view controller.
    void setCenteredPopover(platform::ViewController& controller) const;
    void setCenteredPopover(platform::ViewController& controller, platform::Size size) const;

    // The C++ class name, namespaces included ("app::EchoPlugin").
    std::string qualifiedClassName() const;
    // "<qualified class name: 0x...>", as log lines name an object.
    virtual std::string description() const;

private:
    bool centrePopover(platform::ViewController& controller) const;

    std::weak_ptr<KELBridgeProtocol> bridge_;
    std::weak_ptr<platform::WebView> webView_;
    std::string pluginId_;
    std::string pluginName_;
    std::atomic<bool> stringifyDates_{true};

    // Listeners are added on the bridge queue and notified from any thread.
    struct Listeners {
        std::map<std::string, std::vector<KELPluginCallPtr>, std::less<>> byEvent;
        std::map<std::string, std::vector<JSObject>, std::less<>> retainedArguments;
    };
    platform::Guarded<Listeners> listeners_;
};

// A plugin that may only be registered as a ready-made instance
// (registerPluginInstance), never by its class.
class KELInstancePlugin : public KELPlugin {
public:
    using KELPlugin::KELPlugin;
};

// The demangled name of a C++ type.
std::string demangledTypeName(const std::type_info& type);

} // namespace keelson
