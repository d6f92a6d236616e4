#pragma once

// The scripts the bridge sends to the page and injects into it. Each is its
// template's literal pieces with the values put in as they are: no quoting and no
// escaping, so callers pass names the page's bridge object understands and JSON
// texts where JSON is expected.

#include "Keelson/Plugin/KELPluginMethod.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

// window.Keelson.fromNative({... success: true, data: <payload> }).
std::string successAnswerScript(std::string_view callbackId, std::string_view pluginId, std::string_view methodName,
                                bool save, std::string_view payload);
// window.Keelson.fromNative({... success: false, error: <payload>}).
std::string failureAnswerScript(std::string_view callbackId, std::string_view pluginId, std::string_view methodName,
                                std::string_view payload);
// window.Keelson.triggerEvent('<event>', '<target>'[, <data>]).
std::string eventScript(std::string_view eventName, std::string_view target, std::optional<std::string_view> data);
// The script run inside window.Keelson.withPlugin for the plugin's page object.
std::string pluginScopedScript(std::string_view pluginId, std::string_view script);
// window.Keelson.logJs('<message>', '<level>').
std::string logScript(std::string_view message, std::string_view level);

// The first script of every page: window.Keelson with its flags and no plugins yet,
// and the local origin the page is served from.
std::string coreScript(bool debug, bool loggingEnabled, std::string_view localURL);
// The local origin for the frames inside the page that are on it: they run the
// bridge script's page fixes (document.cookie, the HTTP relay, media), which need
// it, without window.Keelson (the bridge answers the main frame alone).
std::string frameServerUrlScript(std::string_view localURL);

// The page's object of one plugin: addListener and removeAllListeners, one stub
// per declared method, and the plugin's header pushed onto
// window.Keelson.PluginHeaders. A method whose return type is none of the three
// gets a stub without a return line and a line in the runtime log.
std::string pluginScript(std::string_view jsName, const std::vector<KELPluginMethod>& methods);

// What the page learns of a plugin: its name and its methods, the five built-in
// ones first; rtype is the return type, left out for "none".
struct PluginHeaderMethod {
    std::string name;
    std::optional<std::string> rtype;
};
struct PluginHeader {
    std::string name;
    std::vector<PluginHeaderMethod> methods;
};
PluginHeader pluginHeader(std::string_view jsName, const std::vector<KELPluginMethod>& methods);
// {"name":...,"methods":[{"name":...,"rtype":...},...]}; nothing when it cannot be written.
std::optional<std::string> pluginHeaderJSON(const PluginHeader& header);

} // namespace keelson
