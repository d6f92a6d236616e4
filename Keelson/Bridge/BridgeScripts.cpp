/*
 * Builds the JavaScript texts that the bridge runs in the page, by joining fixed pieces with the
 * values given. One group carries answers, events and log lines to a page that is already running;
 * the other sets the page up. In the second group coreScript has to run first, because it creates
 * window.Keelson, and each pluginScript then adds its plugin's object and header to it. The header
 * is built as a struct and turned into JSON through the JSCodable descriptions below.
 */
#include "Keelson/Bridge/BridgeScripts.h"

#include "Keelson/JS/JSCodable.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/JS/JSValueEncoder.h"
#include "Keelson/Log/KELLog.h"

#include <initializer_list>

// Tells the encoder which members to write and under which keys. Both descriptions must stand
// before pluginHeaderJSON, since a specialization has to be declared before the first use that
// would instantiate the template. The key texts are what the page's scripts see in PluginHeaders,
// so renaming one changes what they have to read.
template <>
struct keelson::JSCodable<keelson::PluginHeaderMethod> {
    static constexpr const char* name = "PluginHeaderMethod";
    static constexpr auto fields = std::tuple{
        field("name", &PluginHeaderMethod::name),
        field("rtype", &PluginHeaderMethod::rtype),
    };
};

template <>
struct keelson::JSCodable<keelson::PluginHeader> {
    static constexpr const char* name = "PluginHeader";
    static constexpr auto fields = std::tuple{
        field("name", &PluginHeader::name),
        field("methods", &PluginHeader::methods),
    };
};

namespace keelson {

namespace {

// Adds up the lengths first so that the text is allocated once. The pieces are views and own
// nothing; temporaries passed in by a caller live until the end of the calling expression, which
// is long enough because the result is a copy.
std::string concatenated(std::initializer_list<std::string_view> pieces)
{
    std::size_t length = 0;
    for (auto piece : pieces)
        length += piece.size();
    std::string text;
    text.reserve(length);
    for (auto piece : pieces)
        text += piece;
    return text;
}

// Writes one function onto t, the variable pluginScript declares for the plugin's object. For the
// plugin "Files" and a promise method "open" the result is t['open'] = function(_options) { return
// w.Keelson.nativePromise('Files', 'open', _options); } spread over three lines.
std::string methodStub(std::string_view jsName, const KELPluginMethod& method)
{
    const std::string& type = method.returnType();
    const std::string& name = method.name();
    // Only the callback type takes a second parameter. The names must match those used in the
    // return lines below.
    std::string parameters = type == KELPluginReturnType::callback ? "_options, _callback" : "_options";
    std::string head = concatenated({"t['", name, "'] = function(", parameters, ") {"});
    std::string returnLine;
    if (type == KELPluginReturnType::promise)
        returnLine = concatenated({"return w.Keelson.nativePromise('", jsName, "', '", name, "', _options);"});
    else if (type == KELPluginReturnType::none)
        returnLine = concatenated({"return w.Keelson.nativeCallback('", jsName, "', '", name, "', _options);"});
    else if (type == KELPluginReturnType::callback)
        returnLine =
            concatenated({"return w.Keelson.nativeCallback('", jsName, "', '", name, "', _options, _callback);"});
    else {
        KELLog::print({concatenated({"Error: plugin method return type ", type, " is not supported!"})});
        // The stub is still closed properly, so the script around it stays valid and the plugin's
        // other methods keep working.
        return head + "\n}";
    }
    return concatenated({head, "\n", returnLine, "\n}"});
}

} // namespace

// The payload is put in as a JavaScript expression without quotes. That is why JSON text works
// here, and also the bare word undefined that JSResult gives for an answer without data.
std::string successAnswerScript(std::string_view callbackId, std::string_view pluginId, std::string_view methodName,
                                bool save, std::string_view payload)
{
    return concatenated({" window.Keelson.fromNative({\n callbackId: '", callbackId, "',\n pluginId: '", pluginId,
                         "',\n methodName: '", methodName, "',\n save: ", save ? "true" : "false",
                         ",\n success: true,\n data: ", payload, "\n })"});
}

std::string failureAnswerScript(std::string_view callbackId, std::string_view pluginId, std::string_view methodName,
                                std::string_view payload)
{
    return concatenated({"window.Keelson.fromNative({ callbackId: '", callbackId, "', pluginId: '", pluginId,
                         "', methodName: '", methodName, "', success: false, error: ", payload, "})"});
}

// Without data the third argument is left out altogether, so the page sees undefined and not null.
std::string eventScript(std::string_view eventName, std::string_view target, std::optional<std::string_view> data)
{
    if (!data)
        return concatenated({"window.Keelson.triggerEvent('", eventName, "', '", target, "')"});
    return concatenated({"window.Keelson.triggerEvent('", eventName, "', '", target, "', ", *data, ")"});
}

// The given script becomes part of the function's body, where the plugin's page object is in reach
// under the name plugin.
std::string pluginScopedScript(std::string_view pluginId, std::string_view script)
{
    return concatenated({"window.Keelson.withPlugin('", pluginId,
                         "', function(plugin) {\nif(!plugin) { console.error('Unable to execute JS in plugin, no such "
                         "plugin found for id ",
                         pluginId, "'); }\n", script, "\n});"});
}

std::string logScript(std::string_view message, std::string_view level)
{
    return concatenated({"window.Keelson.logJs('", message, "', '", level, "')"});
}

// Assigns a new window.Keelson instead of extending one, so it must run before the plugin scripts:
// run later, it would drop the plugin objects and headers they had added.
std::string coreScript(bool debug, bool loggingEnabled, std::string_view localURL)
{
    return concatenated({"window.Keelson = { DEBUG: ", debug ? "true" : "false",
                         ", isLoggingEnabled: ", loggingEnabled ? "true" : "false",
                         ", Plugins: {} }; window.WEBVIEW_SERVER_URL = '", localURL, "';"});
}

std::string frameServerUrlScript(std::string_view localURL)
{
    return concatenated({"window.WEBVIEW_SERVER_URL = '", localURL, "';"});
}

// The result is two functions that call themselves at once: the first builds the plugin's object,
// the second pushes its header. Running the script twice replaces the object but adds the header a
// second time.
std::string pluginScript(std::string_view jsName, const std::vector<KELPluginMethod>& methods)
{
    std::string script = concatenated(
        {"(function(w) {\nvar a = (w.Keelson = w.Keelson || {});\nvar p = (a.Plugins = a.Plugins || {});\nvar t = "
         "(p['",
         jsName, "'] = {});\nt.addListener = function(eventName, callback) {\nreturn w.Keelson.addListener('", jsName,
         "', eventName, callback);\n}\nt.removeAllListeners = function() {\nreturn w.Keelson.nativePromise('", jsName,
         "', 'removeAllListeners');\n}"});
    // The stubs must go in before the closing line below, because t exists only inside this first
    // function.
    for (const auto& method : methods)
        script += "\n" + methodStub(jsName, method);
    script += "\n})(window);";
    // If the header has no JSON text, this part is left out and the page still gets the plugin's
    // object with its methods.
    if (auto header = pluginHeaderJSON(pluginHeader(jsName, methods)))
        script += concatenated({"\n(function(w) {\nvar a = (w.Keelson = w.Keelson || {});\nvar h = (a.PluginHeaders = "
                                "a.PluginHeaders || []);\nh.push(",
                                *header, ");\n})(window);"});
    return script;
}

PluginHeader pluginHeader(std::string_view jsName, const std::vector<KELPluginMethod>& methods)
{
    PluginHeader header{std::string(jsName),
                        {
                            {"addListener", std::nullopt},
                            {"removeListener", std::nullopt},
                            {"removeAllListeners", KELPluginReturnType::promise},
                            {"checkPermissions", KELPluginReturnType::promise},
                            {"requestPermissions", KELPluginReturnType::promise},
                        }};
    // Declared methods follow the built-in ones in their given order, and nothing is merged: a
    // plugin that declares checkPermissions itself is listed with that name twice.
    for (const auto& method : methods) {
        // Only the none type loses its rtype. A promise method "open" is written with "rtype" set
        // to the promise type's text, while a method of type none has its name alone.
        bool answers = method.returnType() != KELPluginReturnType::none;
        header.methods.push_back({method.name(), answers ? std::optional(method.returnType()) : std::nullopt});
    }
    return header;
}

std::optional<std::string> pluginHeaderJSON(const PluginHeader& header)
{
    // The encoder's default leaves an absent rtype out of its object.
    auto written = writeJSON(JSValueEncoder().encode(header));
    if (!written)
        return std::nullopt;
    return std::move(written).value();
}

} // namespace keelson
