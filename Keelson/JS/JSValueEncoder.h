#pragma once

// Typed values to JSValue trees: records described by JSCodable, and the member
// types JSCodable.h lists. Failures throw CodingError, invalidValue with the
// messages "Unable to encode <value> to JSValue" (a non-finite number under the
// throw strategy, a date without ISO 8601 text), "<value> was unable to be encoded
// as a JSObject" and "undefined was unable to be encoded as a JSValue"; a custom
// hook's own errors pass through. <value> is describeJSValue's text.

#include "Keelson/JS/JSCodable.h"
#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSCodingStrategies.h"
#include "Keelson/JS/JSValue.h"

#include <limits>
#include <string>

namespace keelson {

class JSValueEncoder {
public:
    struct Options {
        OptionalEncodingStrategy optionalStrategy = OptionalEncodingStrategy::undefined;
        DateEncodingStrategy dateStrategy;
        DataEncodingStrategy dataStrategy;
        NonConformingFloatEncodingStrategy nonConformingFloatStrategy;
    };

    JSValueEncoder() = default;
    explicit JSValueEncoder(Options options) : options_(std::move(options)) {}

    const Options& options() const { return options_; }

    // An absent optional under the undefined strategy has no JS value and fails
    // ("undefined was unable to be encoded as a JSValue").
    template <typename T>
    JSValue encode(const T& value) const
    {
        if constexpr (coding::IsOptional<T>::value) {
            if (!value)
                return encodeAbsent();
            return encode(*value);
        } else {
            CodingPath path;
            return encodeValue(value, path);
        }
    }

    // Fails unless the value encodes to an object.
    template <typename T>
    JSObject encodeJSObject(const T& value) const
    {
        JSValue encoded = encode(value);
        if (auto* object = encoded.as<JSObject>())
            return std::move(*object);
        throw CodingError(CodingError::Kind::invalidValue, {},
                          describeJSValue(encoded) + " was unable to be encoded as a JSObject");
    }

private:
    JSValue encodeAbsent() const;

    template <typename T>
    bool isLeftOut(const T& value) const
    {
        if constexpr (coding::IsOptional<T>::value)
            return !value && options_.optionalStrategy == OptionalEncodingStrategy::undefined;
        else
            return false;
    }

    template <typename T>
    JSValue encodeValue(const T& value, CodingPath& path) const
    {
        if constexpr (coding::IsOptional<T>::value)
            return value ? encodeValue(*value, path) : JSValue(JSNull{});
        else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, JSValue> ||
                           std::is_same_v<T, JSObject> || std::is_same_v<T, JSArray>)
            return JSValue(value);
        else if constexpr (coding::Integer<T>)
            return encodeInteger(value);
        else if constexpr (std::is_same_v<T, float>)
            return encodeFloat(value, path);
        else if constexpr (std::is_same_v<T, double>)
            return encodeDouble(value, path);
        else if constexpr (std::is_same_v<T, JSDate>)
            return encodeDate(value, path);
        else if constexpr (coding::Bytes<T>)
            return encodeData(value, path);
        else if constexpr (coding::IsVector<T>::value)
            return encodeElements(value, path);
        else if constexpr (coding::IsTextMap<T>::value)
            return encodeMembers(value, path);
        else
            return encodeRecord(value, path);
    }

    template <coding::Integer T>
    static JSValue encodeInteger(T value)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            // Above the integer kind's range only the boxed number holds it exactly.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return JSNumber(static_cast<std::uint64_t>(value));
        }
        return static_cast<std::int64_t>(value);
    }

    template <typename Elements>
    JSValue encodeElements(const Elements& elements, CodingPath& path) const
    {
        JSArray array;
        array.reserve(elements.size());
        for (std::size_t index = 0; index < elements.size(); ++index) {
            path.emplace_back(index);
            array.push_back(encodeValue(elements[index], path));
            path.pop_back();
        }
        return array;
    }

    template <typename Map>
    JSValue encodeMembers(const Map& map, CodingPath& path) const
    {
        JSObject object;
        for (const auto& [key, member] : map)
            encodeMember(object, key, member, path);
        return object;
    }

    template <JSCodableRecord Record>
    JSValue encodeRecord(const Record& record, CodingPath& path) const
    {
        JSObject object;
        coding::forEachField<Record>(
            [&](const auto& field) { encodeMember(object, field.key, record.*field.member, path); });
        return object;
    }

    template <typename Member>
    void encodeMember(JSObject& object, std::string_view key, const Member& member, CodingPath& path) const
    {
        if (isLeftOut(member))
            return;
        path.emplace_back(std::string(key));
        object.set(std::string(key), encodeValue(member, path));
        path.pop_back();
    }

    JSValue encodeFloat(float value, const CodingPath& path) const;
    JSValue encodeDouble(double value, const CodingPath& path) const;
    JSValue encodeDate(JSDate date, const CodingPath& path) const;
    JSValue encodeData(const platform::Bytes& bytes, CodingPath& path) const;

    Options options_;
};

} // namespace keelson
