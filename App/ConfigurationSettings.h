#pragma once

// The settings of keelson.config.json that this build reads, by key path and kind:
// the runtime's own and those of the plugins' sections under "plugins". App --check
// holds a package's configuration against them, so a mistyped key or a value of the
// wrong kind, which the app would pass over in silence, is named.

#include "Keelson/JS/JSValue.h"

#include <span>
#include <string_view>

namespace app {

enum class SettingKind { text, boolean, integer, textList, object, textOrBoolean };

struct Setting {
    std::string_view keyPath;
    SettingKind kind;
};

// A plugin class and the section of "plugins" that configures it.
struct PluginSection {
    std::string_view className;
    std::string_view sectionName;
    bool builtIn; // registered by the runtime whatever packageClassList says
    std::span<const Setting> settings;
};

std::span<const Setting> runtimeSettings();
std::span<const PluginSection> pluginSections();

// True when the value is of that kind (an integer: a number without a fraction).
bool isOfKind(const keelson::JSValue& value, SettingKind kind);
// "a text", "a boolean", ...: for the lines that name what was expected.
std::string_view kindName(SettingKind kind);

} // namespace app
