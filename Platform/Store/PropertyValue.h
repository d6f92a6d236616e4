#pragma once

// The value type of the user-defaults store and of the application property list:
// text, 64-bit integer, real, boolean, bytes, and arrays and dictionaries of those.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue>;

class PropertyValue {
public:
    using Storage = std::variant<std::string, std::int64_t, double, bool, Bytes, PropertyArray, PropertyDictionary>;

    PropertyValue(std::string text) : storage_(std::move(text)) {}
    PropertyValue(const char* text) : storage_(std::string(text)) {}
    PropertyValue(std::int64_t number) : storage_(number) {}
    PropertyValue(int number) : storage_(std::int64_t{number}) {}
    PropertyValue(double number) : storage_(number) {}
    PropertyValue(bool flag) : storage_(flag) {}
    PropertyValue(Bytes bytes) : storage_(std::move(bytes)) {}
    PropertyValue(PropertyArray array) : storage_(std::move(array)) {}
    PropertyValue(PropertyDictionary dictionary) : storage_(std::move(dictionary)) {}

    const Storage& storage() const { return storage_; }

    // Each accessor answers only for its own kind: an integer is not a real, a
    // text is not a boolean.
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    std::optional<std::int64_t> integer() const { return get<std::int64_t>(); }
    std::optional<double> real() const { return get<double>(); }
    std::optional<bool> boolean() const { return get<bool>(); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&storage_); }
    const PropertyArray* array() const { return std::get_if<PropertyArray>(&storage_); }
    const PropertyDictionary* dictionary() const { return std::get_if<PropertyDictionary>(&storage_); }

    bool operator==(const PropertyValue&) const = default;

private:
    template <typename T>
    std::optional<T> get() const
    {
        if (auto* value = std::get_if<T>(&storage_))
            return *value;
        return std::nullopt;
    }

    Storage storage_;
};

} // namespace platform
