#pragma once

// One plugin's configuration: its object under "plugins" in keelson.config.json.
// Every key is a key path ("android.enabled" is a member of "android"); a missing
// value or one of another kind gives the default.

#include "Keelson/JS/JSValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

class KELInstanceConfiguration;

class PluginConfig {
public:
    std::string getString(std::string_view key, std::string defaultValue = {}) const;
    bool getBoolean(std::string_view key, bool defaultValue) const;
    // A number with an integral value that fits; 2.0 is 2, 2.5 is no integer.
    std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const;
    JSArray getArray(std::string_view key, JSArray defaultValue = {}) const;
    std::optional<JSObject> getObject(std::string_view key) const;
    bool isEmpty() const { return config_.empty(); }
    const JSObject& getConfigJSON() const { return config_; }

private:
    // Only the configuration makes these.
    friend class KELInstanceConfiguration;
    explicit PluginConfig(JSObject config) : config_(std::move(config)) {}

    JSObject config_;
};

} // namespace keelson
