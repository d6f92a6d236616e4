#pragma once

// The protocol of a key-value store's backend, and the JSON coding its values go
// through. A backend keeps each value as the bytes of its JSON text: a text value is
// one JSON string, a record a JSON object.
//
// Failures are thrown: CodingError for values that do not encode or bytes that do
// not decode as the asked type, KeyValueStoreFileError for the file system, and
// std::invalid_argument for a key a file store cannot use as a file name.

#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/JS/JSValueDecoder.h"
#include "Keelson/JS/JSValueEncoder.h"
#include "Platform/Base/Error.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keelson {

struct KeyValueStoreFileError : std::runtime_error {
    explicit KeyValueStoreFileError(platform::Error error) : std::runtime_error(error.message), error(std::move(error))
    {
    }
    platform::Error error;
};

// Typed values to JSON bytes, with the value encoder's default settings.
class JSONBytesEncoder {
public:
    template <typename T>
    std::string encode(const T& value) const
    {
        auto written = writeJSON(values_.encode(value));
        if (!written)
            throw CodingError(CodingError::Kind::invalidValue, {}, "The value is not valid JSON: " + written.error());
        return std::move(written).value();
    }

private:
    JSValueEncoder values_;
};

// JSON bytes to typed values, with the value decoder's default settings.
class JSONBytesDecoder {
public:
    template <typename T>
    T decode(std::string_view bytes) const
    {
        auto parsed = parseJSON(bytes);
        if (!parsed)
            throw CodingError(CodingError::Kind::dataCorrupted, {},
                              "The given data was not valid JSON: " + parsed.error().message + " at offset " +
                                  std::to_string(parsed.error().offset));
        return values_.decode<T>(*parsed);
    }

private:
    JSValueDecoder values_;
};

class KeyValueStoreBackend {
public:
    virtual ~KeyValueStoreBackend() = default;

    // The value under key decoded as T; nullopt when the key holds nothing.
    template <typename T>
    std::optional<T> get(const std::string& key)
    {
        std::optional<T> value;
        read(key,
             [&value](const JSONBytesDecoder& decoder, std::string_view bytes) { value = decoder.decode<T>(bytes); });
        return value;
    }

    template <typename T>
    void set(const std::string& key, const T& value)
    {
        write(key, [&value](const JSONBytesEncoder& encoder) { return encoder.encode(value); });
    }

    // The store's "delete" (a C++ keyword).
    virtual void remove(const std::string& key) = 0;

protected:
    // Turns the stored bytes into the caller's value; throws when they do not decode.
    using Decode = std::function<void(const JSONBytesDecoder&, std::string_view bytes)>;
    using Encode = std::function<std::string(const JSONBytesEncoder&)>;

    // Runs decode over the bytes under key, if there are any.
    virtual void read(const std::string& key, const Decode& decode) = 0;
    virtual void write(const std::string& key, const Encode& encode) = 0;
};

} // namespace keelson
