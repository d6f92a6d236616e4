/*
 * Ties a plugin to its bridge and carries event data to the page's listener calls. Set-up resets
 * the state and takes the plugin's names before load() runs; later configuration lookups go by
 * pluginName_ through the weakly held bridge. Listener lists and held-back data share one guarded
 * struct, and listener calls are answered only after its lock is let go. An event without
 * listeners can leave its data there, and the first listener to be added drains it by notifying
 * again.
 */
#include "Keelson/Plugin/KELPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace keelson {

std::string demangledTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so the deleter has to be std::free. On failure
    // the raw type name is returned instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

KELPlugin::KELPlugin(const std::shared_ptr<KELBridgeProtocol>& bridge, std::string pluginId, std::string pluginName)
    : bridge_(bridge), webView_(bridge ? bridge->webView() : nullptr), pluginId_(std::move(pluginId)),
      pluginName_(std::move(pluginName))
{
}

void KELPlugin::setUp(const std::shared_ptr<KELBridgeProtocol>& bridge)
{
    bridge_ = bridge;
    webView_ = bridge ? bridge->webView() : nullptr;
    setShouldStringifyDatesInCalls(true);
    {
        // The inner scope ends the lock before load(), which is therefore free to add listeners or
        // notify.
        auto listeners = listeners_.lock();
        listeners->byEvent.clear();
        listeners->retainedArguments.clear();
    }
    // A cross-cast: KELBridgedPlugin is no base of KELPlugin, so only the object's run-time type
    // can show it. A plugin without that interface keeps the names given to its constructor.
    if (const auto* description = dynamic_cast<const KELBridgedPlugin*>(this)) {
        pluginId_ = description->identifier();
        pluginName_ = description->jsName();
    }
    // Last, so that an override already finds the bridge, the names and thus its configuration.
    load();
}

std::shared_ptr<const PluginConfig> KELPlugin::getConfig() const
{
    // The locked pointer keeps the bridge alive for the whole lookup.
    auto bridge = bridge_.lock();
    return bridge ? bridge->config()->getPluginConfig(pluginName_) : nullptr;
}

std::optional<JSValue> KELPlugin::getConfigValue(std::string_view key) const
{
    auto bridge = bridge_.lock();
    return bridge ? bridge->config()->getPluginConfigValue(pluginName_, key) : std::nullopt;
}

std::string KELPlugin::getString(const KELPluginCall& call, std::string_view key, std::string defaultValue) const
{
    return call.getString(key, std::move(defaultValue));
}

bool KELPlugin::getBool(const KELPluginCall& call, std::string_view key, bool defaultValue) const
{
    return call.getBool(key, defaultValue);
}

// ---- listeners ----

void KELPlugin::addEventListener(const std::string& eventName, const KELPluginCallPtr& listener)
{
    {
        auto listeners = listeners_.lock();
        auto found = listeners->byEvent.find(eventName);
        // A list that has been emptied counts as no listener. If A was added and removed, and an
        // event was then held back, adding B takes the first-listener path below and B receives
        // the data.
        if (found != listeners->byEvent.end() && !found->second.empty()) {
            found->second.push_back(listener);
            return;
        }
        listeners->byEvent[eventName] = {listener};
    }
    // Outside the scope above because sendRetainedArgumentsForEvent takes the same lock.
    sendRetainedArgumentsForEvent(eventName);
}

void KELPlugin::removeEventListener(const std::string& eventName, const KELPluginCallPtr& listener)
{
    auto registered = listeners_.lock();
    auto found = registered->byEvent.find(eventName);
    if (found == registered->byEvent.end())
        return;
    auto& listeners = found->second;
    // Matches by pointer, not by callback identifier, and removes one entry, so a call added twice
    // stays registered once. The emptied list remains in the map: getListeners then gives an empty
    // vector, not nullopt, while hasListeners is false.
    auto first = std::find(listeners.begin(), listeners.end(), listener);
    if (first != listeners.end())
        listeners.erase(first);
}

void KELPlugin::notifyListeners(const std::string& eventName, const JSObject& data, bool retainUntilConsumed)
{
    // A copy, so listeners added or removed while the answers run do not disturb this round, and
    // the shared pointers keep each call alive until it is answered.
    std::vector<KELPluginCallPtr> listeners;
    {
        auto registered = listeners_.lock();
        auto found = registered->byEvent.find(eventName);
        if (found != registered->byEvent.end() && !found->second.empty()) {
            listeners = found->second;
        } else {
            // Data queues up in the order of the events, so three retained notifications later
            // reach the first listener as three answers.
            if (retainUntilConsumed)
                registered->retainedArguments[eventName].push_back(data);
            return;
        }
    }
    // Answered outside the lock: an answer may lead back into this plugin.
    for (const auto& listener : listeners)
        listener->resolve(data);
}

void KELPlugin::sendRetainedArgumentsForEvent(const std::string& eventName)
{
    std::vector<JSObject> waiting;
    {
        auto listeners = listeners_.lock();
        auto found = listeners->retainedArguments.find(eventName);
        if (found == listeners->retainedArguments.end())
            return;
        // Taken out and erased in one locked step, so two threads cannot both deliver the same
        // data.
        waiting = std::move(found->second);
        listeners->retainedArguments.erase(found);
    }
    // Sent without the retain flag: if the listeners have gone in the meantime, the data is
    // dropped and not queued again.
    for (const auto& data : waiting)
        notifyListeners(eventName, data);
}

std::optional<std::vector<KELPluginCallPtr>> KELPlugin::getListeners(const std::string& eventName) const
{
    auto listeners = listeners_.lock();
    auto found = listeners->byEvent.find(eventName);
    if (found == listeners->byEvent.end())
        return std::nullopt;
    return found->second;
}

bool KELPlugin::hasListeners(const std::string& eventName) const
{
    auto listeners = listeners_.lock();
    auto found = listeners->byEvent.find(eventName);
    return found != listeners->byEvent.end() && !found->second.empty();
}

// ---- built-in methods ----

void KELPlugin::addListener(const KELPluginCallPtr& call)
{
    // Must come before the registration, which may resolve the call at once with held-back data;
    // the bridge reads the keep-alive flag at the moment of that answer.
    call->save();
    addEventListener(call->getString("eventName", ""), call);
}

void KELPlugin::removeListener(const KELPluginCallPtr& call)
{
    auto bridge = bridge_.lock();
    if (!bridge)
        return;
    // The incoming call is only the request to remove; the listener is the earlier call, found by
    // its callbackId. The removal works only if the bridge's store returns the very object that
    // was registered.
    auto listener = bridge->savedCall(call->getString("callbackId", ""));
    if (!listener)
        return;
    removeEventListener(call->getString("eventName", ""), listener);
    // Released after it has left the list, so a later event no longer finds it there. The local
    // pointer keeps the call valid throughout.
    bridge->releaseCall(*listener);
}

void KELPlugin::removeAllListeners(const KELPluginCallPtr& call)
{
    // The guard is a temporary that ends with this statement, so the answer below runs unlocked.
    // Held-back data is not cleared and still waits for the next first listener.
    listeners_.lock()->byEvent.clear();
    if (call)
        call->resolve();
}

void KELPlugin::checkPermissions(const KELPluginCallPtr& call) { call->resolve(); }

void KELPlugin::requestPermissions(const KELPluginCallPtr& call) { call->resolve(); }

KELPluginMethod::Entry KELPlugin::builtInEntry(std::string_view selector)
{
    using Member = void (KELPlugin::*)(const KELPluginCallPtr&);
    // Selectors include the trailing colon, so "addListener" without it finds nothing. The members
    // are virtual, so calling through these pointers reaches a plugin's own override.
    static const std::array<std::pair<std::string_view, Member>, 5> builtIns{{
        {"addListener:", &KELPlugin::addListener},
        {"removeListener:", &KELPlugin::removeListener},
        {"removeAllListeners:", &KELPlugin::removeAllListeners},
        {"checkPermissions:", &KELPlugin::checkPermissions},
        {"requestPermissions:", &KELPlugin::requestPermissions},
    }};
    for (const auto& [name, member] : builtIns)
        if (name == selector)
            return KELPluginMethod::Entry(member);
    return {};
}

std::optional<bool> KELPlugin::shouldOverrideLoad(const platform::NavigationAction&) { return std::nullopt; }

// ---- popovers ----

bool KELPlugin::centrePopover(platform::ViewController& controller) const
{
    auto bridge = bridge_.lock();
    auto presenter = bridge ? bridge->viewController() : nullptr;
    if (!presenter)
        return false;
    // The platform's views carry no geometry: the desktop popover centres itself on
    // its source view, so the zero-size source rectangle stands at the view's origin.
    controller.popover.sourceView = presenter->view();
    controller.popover.sourceRect = platform::Rect{};
    controller.popover.hasArrow = false;
    return true;
}

void KELPlugin::setCenteredPopover(platform::ViewController& controller) const { centrePopover(controller); }

void KELPlugin::setCenteredPopover(platform::ViewController& controller, platform::Size size) const
{
    // The size is left alone when there was no view controller to attach the popover to.
    if (centrePopover(controller))
        controller.preferredContentSize = size;
}

// typeid on the dereferenced object gives its run-time class, not KELPlugin, because the class is
// polymorphic.
std::string KELPlugin::qualifiedClassName() const { return demangledTypeName(typeid(*this)); }

std::string KELPlugin::description() const
{
    // Room for "0x", two hex digits per pointer byte and the terminator: 2 + 16 + 1 = 19 with
    // 8-byte pointers. snprintf cuts anything longer.
    char address[2 + 2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + qualifiedClassName() + ": " + address + ">";
}

} // namespace keelson
