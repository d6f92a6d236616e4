#pragma once

// Dotted key paths into configuration objects: "ios.scrollEnabled" is the
// "scrollEnabled" member of the "ios" object.

#include "Keelson/JS/JSValue.h"

#include <string_view>
#include <vector>

namespace keelson {

// The text split at "." with empty components dropped: "a..b." is {"a", "b"}.
// Key paths and the labels of host names are both read this way.
std::vector<std::string_view> dotSeparatedComponents(std::string_view text);

// The value at the key path, or nullptr. Every component but the last must name
// an object; a path without components names nothing. The pointer lives as long
// as the object it points into.
const JSValue* valueAtKeyPath(const JSObject& object, std::string_view keyPath);

// The value at the key path when it is of kind T, else nullptr.
template <typename T>
const T* valueAtKeyPath(const JSObject& object, std::string_view keyPath)
{
    const JSValue* value = valueAtKeyPath(object, keyPath);
    return value ? value->as<T>() : nullptr;
}

} // namespace keelson
