// The road of a call: the page's message in, the plugin method on the bridge
// queue, the answer script out; and the other scripts the bridge sends the page.

#include "Keelson/KeelsonBridge.h"

#include "Keelson/Bridge/BridgeScripts.h"
#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/JS/JSTypes.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <array>

namespace keelson {

namespace {

// Where a plugin author reads how methods are declared.
constexpr std::string_view definingMethodsDocumentation =
    "Keelson/Plugin/KELPlugin.h (declaring a plugin and its methods)";

// handleJSCall tests these names before it uses the plugin's table, so a plugin's own entry for
// one of them is passed over.
constexpr std::array<std::string_view, 3> listenerMethods{"addListener", "removeListener", "removeAllListeners"};
// Every plugin's header offers these; a plugin's own declaration of one comes first.
constexpr std::array<std::string_view, 2> permissionMethods{"checkPermissions", "requestPermissions"};

bool isOneOf(const auto& names, const std::string& method)
{
    return std::find(names.begin(), names.end(), method) != names.end();
}

// Declared ahead because the two overloads call each other: an object checks its values, and a
// value may itself be an object.
bool holdsDate(const JSValue& value);

bool holdsDate(const JSObject& object)
{
    return std::any_of(object.begin(), object.end(), [](const auto& member) { return holdsDate(member.second); });
}

// Walks nested values and stops at the first date found. For {a: [{b: date}]} it goes from object
// to array to inner object to the date and returns true; a text that merely looks like a date does
// not count.
bool holdsDate(const JSValue& value)
{
    if (value.is<JSDate>())
        return true;
    if (const auto* object = value.as<JSObject>())
        return holdsDate(*object);
    if (const auto* array = value.as<JSArray>())
        return std::any_of(array->begin(), array->end(), [](const JSValue& element) { return holdsDate(element); });
    return false;
}

void logMissingMethod(const JSCall& call)
{
    KELLog::print(
        {"⚡️  Error calling method " + call.method + " on plugin " + call.pluginId + ": No method found."});
    KELLog::print({"⚡️  Ensure the method exists, is exposed to Keelson through a KELPluginMethod entry bound to "
                   "it, and is declared in the plugin's pluginMethods table."});
}

void logUnimplementedMethod(const KELPlugin& plugin, const JSCall& call, const std::string& selector)
{
    KELLog::print({"⚡️  Error: Plugin " + plugin.getId() + " does not respond to method call \"" + call.method +
                   "\" using selector \"" + selector + "\"."});
    KELLog::print({"⚡️  Ensure the method exists, is exposed to Keelson through a KELPluginMethod entry bound to "
                   "it, and takes exactly one argument, the KELPluginCall."});
    KELLog::print({"⚡️  Learn more: " + std::string(definingMethodsDocumentation)});
}

} // namespace

// ---- intake (main thread) ----

void KeelsonBridge::receiveMessage(std::string_view bodyJson)
{
    // Text that does not parse as JSON is dropped without a log line or an answer to the page.
    auto parsed = parseJSON(bodyJson);
    if (parsed)
        receiveMessageValue(std::move(parsed).value());
}

void KeelsonBridge::receiveMessageValue(JSValue body)
{
    BridgeMessage message = readBridgeMessage(std::move(body));
    switch (message.kind) {
    case BridgeMessage::Kind::call:
        // Calls to "Console" are dispatched like the others but leave no line here, so page
        // logging does not also fill the log with call notices.
        if (message.call.pluginId != "Console")
            KELLog::print(
                {"⚡️  To Native -> ", message.call.pluginId, message.call.method, message.call.callbackId});
        // The call is moved away here, so the log line that reads its fields has to come first.
        handleJSCall(std::move(message.call));
        break;
    case BridgeMessage::Kind::jsError:
        for (const auto& line : startupErrorReport(message.error))
            KELLog::print({line});
        break;
    case BridgeMessage::Kind::legacyCall:
        KELLog::print({"⚡️  To Legacy Native -> ", message.call.pluginId, message.call.method,
                       message.call.callbackId, describeJSValue(JSValue(message.call.options))});
        handleLegacyJSCall(message.call);
        break;
    case BridgeMessage::Kind::ignored:
        break;
    }
}

void KeelsonBridge::handleJSCall(JSCall call)
{
    // A plugin that is not registered yet is made on its first call, if the class registry knows a
    // class by that id; loadPlugin then gives the instance to use. If either step yields nothing,
    // the call is logged and dropped, and no answer goes to the page.
    auto target = plugin(call.pluginId);
    if (!target) {
        if (auto created = platform::ClassRegistry<KELPlugin>::shared().create(call.pluginId))
            target = loadPlugin(std::move(created));
    }
    if (!target) {
        KELLog::print(
            {"⚡️  Error loading plugin " + call.pluginId + " for call. Check that the pluginId is correct"});
        return;
    }

    KELPluginMethod::Entry entry;
    std::string selector;
    // Registered plugins always describe themselves.
    const auto& methods = dynamic_cast<const KELBridgedPlugin&>(*target).pluginMethods();
    // Names must match exactly, including case, and the first match in the table wins.
    auto method = std::find_if(methods.begin(), methods.end(),
                               [&](const KELPluginMethod& declared) { return declared.name() == call.method; });
    // Three outcomes: "addListener" uses the built-in entry with selector "addListener:" whatever
    // the table says; "checkPermissions" does so only when the table lacks it; other names need a
    // table entry. A name that fits none of these is logged and gets no answer.
    if (isOneOf(listenerMethods, call.method) || (method == methods.end() && isOneOf(permissionMethods, call.method))) {
        selector = call.method + ":";
        entry = KELPlugin::builtInEntry(selector);
    } else if (method != methods.end()) {
        selector = method->selector();
        entry = method->entry();
    } else {
        logMissingMethod(call);
        return;
    }
    // Checked before queueing, so runCall can invoke the entry without asking again whether it
    // fits this plugin.
    if (!entry.respondsTo(*target)) {
        logUnimplementedMethod(*target, call, selector);
        return;
    }
    // The task owns the plugin, which therefore outlives the call, but holds the bridge only
    // weakly, so waiting calls do not keep it alive. The entry is a copy of its own and does not
    // depend on the plugin's table. The lambda is mutable because its captures are moved on into
    // runCall.
    dispatchQueue_.async([call = std::move(call), target = std::move(target), bridge = weak_from_this(),
                          entry = std::move(entry)]() mutable {
        runCall(std::move(call), std::move(target), std::move(bridge), std::move(entry));
    });
}

void KeelsonBridge::handleLegacyJSCall(const JSCall& call)
{
    // The manager exists only when create took the legacy branch; otherwise the call is ignored.
    if (legacyPluginManager_)
        legacyPluginManager_->handleCall(call);
}

// ---- on the bridge queue ----

void KeelsonBridge::runCall(JSCall call, std::shared_ptr<KELPlugin> plugin, std::weak_ptr<KeelsonBridge> bridge,
                            KELPluginMethod::Entry entry)
{
    // The options go to the plugin call alone. Resetting the moved-from member leaves the names
    // record below with just the ids, so a call kept for a long time does not carry its options
    // twice.
    JSObject options = std::move(call.options);
    call.options = JSObject();
    // The page's JSON holds no dates; only native callers' options need the walk.
    if (plugin->shouldStringifyDatesInCalls() && holdsDate(options))
        options = JSTypes::coerceDictionaryToJSObject(NativeValue(std::move(options)), true).value_or(JSObject());
    // Both callbacks share this one record, which lives as long as either of them does, well past
    // the end of this method if the plugin answers later.
    auto names = std::make_shared<const JSCall>(std::move(call));
    // The callbacks must hold the bridge weakly: a kept call is stored in the bridge, so a strong
    // pointer here would form a cycle and neither would be freed. An answer that comes after the
    // bridge has gone is dropped.
    auto pluginCall = std::make_shared<KELPluginCall>(
        names->callbackId, names->method, std::move(options),
        [bridge, names](KELPluginCallResult result, const KELPluginCall& answered) {
            if (auto live = bridge.lock())
                live->sendSuccess(JSResult(names, std::move(result)), answered.keepAlive());
        },
        [bridge, names](const KELPluginCallError& error) {
            if (auto live = bridge.lock())
                live->sendFailure(JSResultError(names, error));
        });
    // Nothing native crosses back to the page as an exception: a method that throws
    // is logged and its call rejected with the exception's text.
    try {
        entry.invoke(*plugin, pluginCall);
    } catch (const std::exception& error) {
        KELLog::print(
            {"⚡️  Error: Plugin " + plugin->getId() + " method " + names->method + " threw: " + error.what()});
        pluginCall->reject(error.what());
    } catch (...) {
        KELLog::print({"⚡️  Error: Plugin " + plugin->getId() + " method " + names->method + " threw"});
        pluginCall->reject("the method failed");
    }
    // Looked at once, after the method has returned, because the method itself decides on
    // keepAlive while it runs. For the call to be stored here, the plugin has to set it before
    // returning, even if its answers come later.
    if (pluginCall->keepAlive())
        if (auto live = bridge.lock())
            live->saveCall(pluginCall);
}

// ---- answers ----

void KeelsonBridge::sendSuccess(JSResult result, bool save)
{
    // The payload is rendered on the thread that answers, so a large result does not hold up the
    // main thread; only the finished script is handed over.
    std::string payload = result.takeJSONPayload();
    // The test spares cutting the prefix when nothing would be logged. The log shows at most 256
    // characters, while the page gets the whole payload.
    if (KELLog::enableLogging())
        KELLog::print({"⚡️  TO JS", platform::prefixOfCharacters(payload, 256)});
    std::string script =
        successAnswerScript(result.callbackId(), result.pluginId(), result.methodName(), save, payload);
    platform::Dispatch::main().async([bridge = weak_from_this(), script = std::move(script)] {
        if (auto live = bridge.lock())
            live->evaluateAnswer(script);
    });
}

void KeelsonBridge::sendFailure(JSResultError error)
{
    // Unlike a success, the error is moved into the task and rendered there, on the main thread.
    platform::Dispatch::main().async([bridge = weak_from_this(), error = std::move(error)] {
        auto live = bridge.lock();
        if (!live)
            return;
        auto payload = error.renderedPayload();
        // If the error cannot be rendered, the page still gets a failure answer, with "{}" as its
        // payload, so the call does not stay open for want of a text.
        if (payload)
            KELLog::print({"ERROR MESSAGE: ", platform::prefixOfCharacters(*payload, 512)});
        live->evaluateAnswer(
            failureAnswerScript(error.callbackId(), error.pluginId(), error.methodName(), payload.value_or("{}")));
    });
}

void KeelsonBridge::evaluateAnswer(const std::string& script)
{
    // Must run on the main thread; both senders post to it. When the delegate or its web view is
    // gone, there is no page left to answer and the script is dropped.
    auto view = webView();
    if (!view)
        return;
    // Hearing the result costs the page a reply and this side a value to read, call
    // by call; it is only asked for when an error would be logged.
    if (!KELLog::enableLogging()) {
        view->evaluateJavaScript(script);
        return;
    }
    view->evaluateJavaScript(script, [](const platform::ScriptResult& result) {
        if (!result)
            KELLog::print({result.error().message});
    });
}

// ---- scripts on request ----

void KeelsonBridge::eval(const std::string& script)
{
    // Posted even from the main thread, so the script has not run when this returns. The text is
    // copied because the caller's string may be gone by then, and the web view is looked up only
    // when the task runs.
    platform::Dispatch::main().async([bridge = weak_from_this(), script] {
        auto live = bridge.lock();
        auto view = live ? live->webView() : nullptr;
        if (!view)
            return;
        view->evaluateJavaScript(script, [](const platform::ScriptResult& result) {
            if (!result)
                KELLog::print({"⚡️  JS Eval error", result.error().message});
        });
    });
}

void KeelsonBridge::evalWithPlugin(const KELPlugin& plugin, const std::string& script)
{
    eval(pluginScopedScript(plugin.getId(), script));
}

void KeelsonBridge::triggerJSEvent(const std::string& eventName, const std::string& target,
                                   const std::optional<std::string>& data)
{
    // The view points into the caller's data and is used only while the script text is built. No
    // data stays distinct from empty text: nullopt is passed on as nullopt.
    eval(eventScript(eventName, target, data ? std::optional<std::string_view>(*data) : std::nullopt));
}

void KeelsonBridge::logToJs(const std::string& message, const std::string& level)
{
    // The script is built while message and level are still valid, and the task carries only the
    // finished text.
    platform::Dispatch::main().async([bridge = weak_from_this(), script = logScript(message, level)] {
        auto live = bridge.lock();
        auto view = live ? live->webView() : nullptr;
        if (!view)
            return;
        view->evaluateJavaScript(script, [](const platform::ScriptResult& result) {
            // "null" is how an undefined result comes back: no result.
            if (result && !result->empty() && *result != "null")
                KELLog::print({*result});
        });
    });
}

// ---- the page starts over ----

std::vector<std::shared_ptr<KELPlugin>> KeelsonBridge::registeredPlugins() const
{
    std::vector<std::shared_ptr<KELPlugin>> registered;
    // The plugins are copied out under the lock so that callers can work on them after it is
    // released. removeAllPluginListeners relies on this: a plugin that looks up another while
    // dropping its listeners does not run into a held lock.
    auto plugins = plugins_.lock();
    for (const auto& [name, plugin] : *plugins)
        registered.push_back(plugin);
    return registered;
}

void KeelsonBridge::removeAllPluginListeners()
{
    // There is no page call behind this removal, so null is passed and nothing waits for an
    // answer.
    for (const auto& plugin : registeredPlugins())
        plugin->removeAllListeners(nullptr);
}

// Drops the store's hold on each kept call without sending the page an answer; a plugin that still
// holds one keeps it alive.
void KeelsonBridge::removeAllSavedCalls() { storedCalls_.removeAll(); }

} // namespace keelson
