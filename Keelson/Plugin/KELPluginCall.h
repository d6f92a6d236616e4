#pragma once

// One call from the page as its plugin sees it: the callback identifier, the method
// name, the options, typed getters over them, and the two answers. The bridge makes
// the call on its queue; the plugin may answer from any thread, once, or many times
// when it keeps the call alive.

#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSValue.h"
#include "Keelson/JS/JSValueDecoder.h"
#include "Keelson/JS/JSValueEncoder.h"
#include "Keelson/Plugin/KELPluginCallResult.h"
#include "Platform/Base/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// Reads and writes the dates of call options given as text.
struct KELDateFormatter {
    std::function<std::optional<JSDate>(std::string_view)> parse;
    std::function<std::string(JSDate)> format;
};

// The coding error as the underlying error of a rejection.
platform::Error platformError(const CodingError& error);

class KELPluginCall {
public:
    // The answers as the bridge receives them. A success answer hands over its
    // result, and the call so the bridge can read its keep-alive flag at that time.
    using SuccessHandler = std::function<void(KELPluginCallResult result, const KELPluginCall& call)>;
    using ErrorHandler = std::function<void(const KELPluginCallError& error)>;

    KELPluginCall(std::string callbackId, std::string methodName, JSObject options, SuccessHandler success,
                  ErrorHandler error);
    // A call without a method name ("").
    KELPluginCall(std::string callbackId, JSObject options, SuccessHandler success, ErrorHandler error);

    const std::string& callbackId() const { return callbackId_; }
    const std::string& methodName() const { return methodName_; }
    const JSObject& options() const { return options_; }
    const JSObject& dictionaryRepresentation() const { return options_; }

    // Whether the call stays open after its first answer. Any thread.
    bool keepAlive() const { return keepAlive_.load(); }
    void setKeepAlive(bool keepAlive) { keepAlive_.store(keepAlive); }
    bool isSaved() const { return keepAlive(); }
    void setIsSaved(bool saved) { setKeepAlive(saved); }
    void save() { setKeepAlive(true); }

    // ---- options with defaults: the option when present and of the kind, else the default ----
    std::string getString(std::string_view key, std::string defaultValue) const;
    // Any numeric kind, and the booleans, which the page's JSON true and false are
    // read as here (true is 1).
    JSNumber getNumber(std::string_view key, JSNumber defaultValue) const;
    JSObject getObject(std::string_view key, JSObject defaultValue) const;
    // The boolean reading of getNumber: a JSON true or a non-zero number is true; a
    // text such as "true" is no number and gives the default.
    bool getBool(std::string_view key, bool defaultValue) const;
    // A date option as it is; a text option read by jsDateFormatter (nothing when it
    // does not read); any other kind, or none, the default.
    std::optional<JSDate> getDate(std::string_view key, std::optional<JSDate> defaultValue) const;
    // Present and not null.
    bool hasOption(std::string_view key) const;

    // ---- options as a JS value container: nothing when missing or of another kind ----
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    // A number of any numeric kind whose value fits.
    std::optional<std::int64_t> getInt(std::string_view key) const;
    std::optional<float> getFloat(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    // A date value only.
    std::optional<JSDate> getDate(std::string_view key) const;
    std::optional<JSArray> getArray(std::string_view key) const;
    std::optional<JSObject> getObject(std::string_view key) const;
    // The value of any kind, null included.
    std::optional<JSValue> getValue(std::string_view key) const;
    // The same without a copy: nullptr when missing.
    const JSValue* getAny(std::string_view key) const { return options_.find(key); }

    // The options as a typed record. Throws CodingError.
    template <typename T>
    T decode(const JSValueDecoder& decoder = {}) const
    {
        return decoder.decode<T>(JSValue(options_));
    }

    // ---- answers ----
    void resolve();
    void resolve(JSObject data);
    // The value encoded to an object and resolved; when it does not encode, the call
    // is rejected with the text messageFor makes of the error (its description by
    // default), no code, the error as underlying error, no data.
    template <typename T>
    void resolve(const T& value, const JSValueEncoder& encoder,
                 const std::function<std::string(const CodingError&)>& messageFor = {})
    {
        std::optional<JSObject> encoded;
        try {
            encoded = encoder.encodeJSObject(value);
        } catch (const CodingError& error) {
            reject(messageFor ? messageFor(error) : error.debugDescription, std::nullopt, platformError(error));
            return;
        }
        resolve(std::move(*encoded));
    }
    void reject(std::string message, std::optional<std::string> code = std::nullopt,
                std::optional<platform::Error> error = std::nullopt, std::optional<JSObject> data = std::nullopt);
    // Code "UNIMPLEMENTED", data an empty object.
    void unimplemented(std::string message = "not implemented");
    // Code "UNAVAILABLE", data an empty object.
    void unavailable(std::string message = "not available");

    // The process-wide formatter of getDate's texts: ISO 8601 with a time zone. Any
    // thread; a replacement applies to the calls that read dates afterwards, and
    // nullptr puts the ISO 8601 one back.
    static std::shared_ptr<const KELDateFormatter> jsDateFormatter();
    static void setJsDateFormatter(std::shared_ptr<const KELDateFormatter> formatter);

private:
    template <typename T>
    std::optional<T> decodedOption(std::string_view key) const;

    std::atomic<bool> keepAlive_{false};
    std::string callbackId_;
    std::string methodName_;
    JSObject options_;
    SuccessHandler successHandler_;
    ErrorHandler errorHandler_;
};

// Calls are shared: the bridge queue, the plugin and the kept-call store hold them.
using KELPluginCallPtr = std::shared_ptr<KELPluginCall>;

} // namespace keelson
