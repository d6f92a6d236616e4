/*
 * Reads typed values out of one plugin's configuration object. Each getter follows the key path to
 * a pointer into config_, null when nothing fits, and hands back a copy or the fallback, so
 * callers never hold a reference into the configuration through these getters.
 */
#include "Keelson/Plugin/PluginConfig.h"

#include "Keelson/Instance/KeyPath.h"

#include <cmath>

namespace keelson {

namespace {

std::optional<std::int64_t> integralValue(const JSValue& value)
{
    // Integers are taken directly, since a double is exact only up to 2^53: 9007199254740993 would
    // come back as 9007199254740992. A JSNumber that is not integral goes on to the test below.
    if (const auto* number = value.as<JSNumber>()) {
        if (number->isIntegral())
            return number->int64Value();
    } else if (const auto* integer = value.as<std::int64_t>()) {
        return *integer;
    }
    // NaN fails the trunc comparison and the infinities fail the range, so the cast below only
    // sees values that fit.
    std::optional<double> real = value.numericValue();
    // 2^63 is the first double above the int64 range.
    if (!real || std::trunc(*real) != *real || *real < -0x1p63 || *real >= 0x1p63)
        return std::nullopt;
    return static_cast<std::int64_t>(*real);
}

} // namespace

std::string PluginConfig::getString(std::string_view key, std::string defaultValue) const
{
    const auto* text = valueAtKeyPath<std::string>(config_, key);
    return text ? *text : std::move(defaultValue);
}

bool PluginConfig::getBoolean(std::string_view key, bool defaultValue) const
{
    const bool* flag = valueAtKeyPath<bool>(config_, key);
    return flag ? *flag : defaultValue;
}

std::int64_t PluginConfig::getInt(std::string_view key, std::int64_t defaultValue) const
{
    const JSValue* value = valueAtKeyPath(config_, key);
    return value ? integralValue(*value).value_or(defaultValue) : defaultValue;
}

JSArray PluginConfig::getArray(std::string_view key, JSArray defaultValue) const
{
    const auto* array = valueAtKeyPath<JSArray>(config_, key);
    return array ? *array : std::move(defaultValue);
}

std::optional<JSObject> PluginConfig::getObject(std::string_view key) const
{
    const auto* object = valueAtKeyPath<JSObject>(config_, key);
    return object ? std::optional<JSObject>(*object) : std::nullopt;
}

} // namespace keelson
