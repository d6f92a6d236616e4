#pragma once

// JSValue trees to typed values: records described by JSCodable, and the member
// types JSCodable.h lists. Failures throw CodingError.
//
// Numeric members read a number of any numeric kind (integer, float, double or a
// JSNumber) when it fits the member's type; texts, booleans and numbers never stand
// in for one another. An optional is empty for null or a missing key; null for any
// other type is valueNotFound, a missing key of a non-optional field keyNotFound.
// Members of the object that no field names are ignored.
//
// The messages: "<value> was unable to be cast to <Type>." (typeMismatch), "Expected
// <Type> value but found null instead." (valueNotFound), "No value associated with
// key "<key>"." (keyNotFound), and as dataCorrupted "Parsed JSON number <<value>> does
// not fit in <Type>.", "<value> is a non-conforming floating point number", "<value>
// was not in the format expected for Date|String|Double" (date strategies) and
// "Encountered Data is not valid Base64.". <value> is describeJSValue's text.

#include "Keelson/JS/JSCodable.h"
#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSCodingStrategies.h"
#include "Keelson/JS/JSValue.h"

#include <limits>
#include <string>
#include <string_view>

namespace keelson {

class JSValueDecoder {
public:
    struct Options {
        DateDecodingStrategy dateStrategy;
        DataDecodingStrategy dataStrategy;
        NonConformingFloatDecodingStrategy nonConformingStrategy;
    };

    JSValueDecoder() = default;
    explicit JSValueDecoder(Options options) : options_(std::move(options)) {}

    const Options& options() const { return options_; }

    template <typename T>
    T decode(const JSValue& value) const
    {
        CodingPath path;
        return decodeValue<T>(value, path);
    }

private:
    template <typename T>
    T decodeValue(const JSValue& value, CodingPath& path) const
    {
        if constexpr (coding::IsOptional<T>::value) {
            if (value.isNull())
                return std::nullopt;
            return decodeValue<typename T::value_type>(value, path);
        } else if constexpr (std::is_same_v<T, JSValue>) {
            return value;
        } else {
            if (value.isNull())
                throwValueNotFound(coding::typeName<T>(), path);
            return decodePresent<T>(value, path);
        }
    }

    template <typename T>
    T decodePresent(const JSValue& value, CodingPath& path) const
    {
        if constexpr (std::is_same_v<T, std::string>)
            return decodeString(value, path);
        else if constexpr (std::is_same_v<T, bool>)
            return decodeBool(value, path);
        else if constexpr (coding::Integer<T> && std::is_signed_v<T>)
            return static_cast<T>(decodeSigned(value, path, std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max(), coding::typeName<T>()));
        else if constexpr (coding::Integer<T>)
            return static_cast<T>(decodeUnsigned(value, path, std::numeric_limits<T>::max(), coding::typeName<T>()));
        else if constexpr (std::is_same_v<T, float>)
            return decodeFloat(value, path);
        else if constexpr (std::is_same_v<T, double>)
            return decodeDouble(value, path);
        else if constexpr (std::is_same_v<T, JSDate>)
            return decodeDate(value, path);
        else if constexpr (coding::Bytes<T>)
            return decodeData(value, path);
        else if constexpr (std::is_same_v<T, JSObject>)
            return objectOf(value, path);
        else if constexpr (std::is_same_v<T, JSArray>)
            return arrayOf(value, path);
        else if constexpr (coding::IsVector<T>::value)
            return decodeElements<T>(value, path);
        else if constexpr (coding::IsTextMap<T>::value)
            return decodeMembers<T>(value, path);
        else
            return decodeRecord<T>(value, path);
    }

    template <typename Vector>
    Vector decodeElements(const JSValue& value, CodingPath& path) const
    {
        const JSArray& array = arrayOf(value, path);
        Vector elements;
        elements.reserve(array.size());
        for (std::size_t index = 0; index < array.size(); ++index) {
            path.emplace_back(index);
            elements.push_back(decodeValue<typename Vector::value_type>(array[index], path));
            path.pop_back();
        }
        return elements;
    }

    template <typename Map>
    Map decodeMembers(const JSValue& value, CodingPath& path) const
    {
        Map map;
        for (const auto& [key, member] : objectOf(value, path)) {
            path.emplace_back(key);
            map.emplace(key, decodeValue<typename Map::mapped_type>(member, path));
            path.pop_back();
        }
        return map;
    }

    template <JSCodableRecord Record>
    Record decodeRecord(const JSValue& value, CodingPath& path) const
    {
        const JSObject& object = objectOf(value, path);
        Record record{};
        coding::forEachField<Record>([&](const auto& field) { decodeField(object, field, record, path); });
        return record;
    }

    template <typename Record, typename Member>
    void decodeField(const JSObject& object, const JSField<Record, Member>& field, Record& record,
                     CodingPath& path) const
    {
        path.emplace_back(std::string(field.key));
        if (const JSValue* member = object.find(field.key))
            record.*field.member = decodeValue<Member>(*member, path);
        else if constexpr (coding::IsOptional<Member>::value)
            record.*field.member = std::nullopt;
        else
            throwKeyNotFound(field.key, path);
        path.pop_back();
    }

    std::string decodeString(const JSValue& value, const CodingPath& path) const;
    bool decodeBool(const JSValue& value, const CodingPath& path) const;
    std::int64_t decodeSigned(const JSValue& value, const CodingPath& path, std::int64_t min, std::int64_t max,
                              std::string_view typeName) const;
    std::uint64_t decodeUnsigned(const JSValue& value, const CodingPath& path, std::uint64_t max,
                                 std::string_view typeName) const;
    float decodeFloat(const JSValue& value, const CodingPath& path) const;
    double decodeDouble(const JSValue& value, const CodingPath& path) const;
    JSDate decodeDate(const JSValue& value, const CodingPath& path) const;
    platform::Bytes decodeData(const JSValue& value, CodingPath& path) const;
    const JSObject& objectOf(const JSValue& value, const CodingPath& path) const;
    const JSArray& arrayOf(const JSValue& value, const CodingPath& path) const;

    [[noreturn]] static void throwValueNotFound(std::string_view typeName, const CodingPath& path);
    [[noreturn]] static void throwKeyNotFound(std::string_view key, const CodingPath& path);

    Options options_;
};

} // namespace keelson
