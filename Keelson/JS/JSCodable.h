#pragma once

// How a record opts in to JS value encoding and decoding: a specialisation of
// JSCodable that names the record and lists its fields, one line each.
//
//   struct Options { std::string url; std::optional<std::int64_t> timeout; };
//   template <> struct keelson::JSCodable<Options> {
//       static constexpr const char* name = "Options";
//       static constexpr auto fields = std::tuple{
//           field("url", &Options::url),
//           field("timeout", &Options::timeout),
//       };
//   };
//
// Members may be std::string, bool, the integer types (not the character types),
// float, double, JSDate, platform::Bytes (std::vector<std::uint8_t>), JSValue,
// JSObject, JSArray, other codable records, and std::optional, std::vector and
// std::map<std::string, ...> of those. A record is default-constructed before its
// fields are decoded into it.

#include "Keelson/JS/JSValue.h"
#include "Platform/Store/PropertyValue.h"

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace keelson {

template <typename T>
struct JSCodable {
};

template <typename Record, typename Member>
struct JSField {
    std::string_view key;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr JSField<Record, Member> field(std::string_view key, Member Record::*member)
{
    return {key, member};
}

template <typename T>
concept JSCodableRecord = requires
{
    {
        JSCodable<T>::name
        } -> std::convertible_to<std::string_view>;
    JSCodable<T>::fields;
};

namespace coding {

template <typename T>
struct IsOptional : std::false_type {
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
};

template <typename T>
struct IsVector : std::false_type {
};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
};

template <typename T>
struct IsTextMap : std::false_type {
};
template <typename T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {
};

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <typename T>
concept Bytes = std::same_as<T, platform::Bytes>;

inline constexpr std::string_view objectTypeName = "Dictionary<String, JSValue>";
inline constexpr std::string_view arrayTypeName = "Array<JSValue>";

template <Integer T>
constexpr std::string_view integerTypeName()
{
    constexpr bool isSigned = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1:
        return isSigned ? "Int8" : "UInt8";
    case 2:
        return isSigned ? "Int16" : "UInt16";
    case 4:
        return isSigned ? "Int32" : "UInt32";
    default:
        return isSigned ? "Int" : "UInt";
    }
}

// The name a message gives the type a value was meant to become.
template <typename T>
constexpr std::string_view typeName()
{
    if constexpr (std::is_same_v<T, std::string>)
        return "String";
    else if constexpr (std::is_same_v<T, bool>)
        return "Bool";
    else if constexpr (Integer<T>)
        return integerTypeName<T>();
    else if constexpr (std::is_same_v<T, float>)
        return "Float";
    else if constexpr (std::is_same_v<T, double>)
        return "Double";
    else if constexpr (std::is_same_v<T, JSDate>)
        return "Date";
    else if constexpr (Bytes<T>)
        return "Data";
    else if constexpr (std::is_same_v<T, JSArray> || IsVector<T>::value)
        return arrayTypeName;
    else if constexpr (std::is_same_v<T, JSObject> || IsTextMap<T>::value)
        return objectTypeName;
    else if constexpr (JSCodableRecord<T>)
        return JSCodable<T>::name;
    else
        static_assert(!sizeof(T), "not a JS-codable type: give the record a keelson::JSCodable specialisation");
}

// Calls visit(field) for each field of the record's description.
template <JSCodableRecord Record, typename Visit>
void forEachField(Visit&& visit)
{
    std::apply([&visit](const auto&... fields) { (visit(fields), ...); }, JSCodable<Record>::fields);
}

} // namespace coding

} // namespace keelson
