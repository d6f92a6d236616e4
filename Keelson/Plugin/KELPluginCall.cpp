/*
 * Reads the options of a page call and passes its answers to the handlers given at construction.
 * Getters with a default look at the stored kind themselves and fall back to that default, while
 * those without one go through JSValueDecoder and turn a coding error into nothing. Answers are
 * passed straight on, and a missing handler makes them do nothing. Date texts are read by one
 * process-wide formatter, which is fetched and replaced under a mutex.
 */
#include "Keelson/Plugin/KELPluginCall.h"

#include "Platform/Text/Iso8601.h"

#include <mutex>
#include <variant>

namespace keelson {

namespace {

std::shared_ptr<const KELDateFormatter> iso8601Formatter()
{
    auto formatter = std::make_shared<KELDateFormatter>();
    formatter->parse = [](std::string_view text) -> std::optional<JSDate> {
        auto time = platform::Iso8601::parse(text);
        if (!time)
            return std::nullopt;
        // Milliseconds straight to seconds: a nanosecond time point ends in 2262.
        return JSDate{std::chrono::duration<double>(time->time_since_epoch())};
    };
    // A date that has no ISO 8601 text is formatted as an empty string.
    formatter->format = [](JSDate date) { return iso8601Text(date).value_or(""); };
    return formatter;
}

// The mutex guards only the pointer. Readers leave with their own shared pointer, so a formatter
// replaced during a parse lives until that parse is done.
struct SharedFormatter {
    std::mutex mutex;
    std::shared_ptr<const KELDateFormatter> formatter = iso8601Formatter();
};

SharedFormatter& sharedFormatter()
{
    // Built on first use, which the language makes thread-safe and which does not depend on the
    // order of static initialisation between source files.
    static SharedFormatter shared;
    return shared;
}

// The page's numbers arrive as JSNumber, its true and false as booleans; native
// callers may use the other numeric kinds.
std::optional<JSNumber> numberOf(const JSValue& value)
{
    // Kinds are matched exactly, with no implicit conversion: true becomes the integer 1, a float
    // is widened to double, and a text such as "5" gives nothing.
    return std::visit(
        [](const auto& v) -> std::optional<JSNumber> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, JSNumber>)
                return v;
            else if constexpr (std::is_same_v<T, bool>)
                return JSNumber(std::int64_t{v ? 1 : 0});
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return JSNumber(v);
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return JSNumber(static_cast<double>(v));
            else
                return std::nullopt;
        },
        value.storage());
}

} // namespace

platform::Error platformError(const CodingError& error)
{
    return platform::Error{"keelson.coding", static_cast<long>(error.kind), error.debugDescription};
}

KELPluginCall::KELPluginCall(std::string callbackId, std::string methodName, JSObject options, SuccessHandler success,
                             ErrorHandler error)
    : callbackId_(std::move(callbackId)), methodName_(std::move(methodName)), options_(std::move(options)),
      successHandler_(std::move(success)), errorHandler_(std::move(error))
{
}

KELPluginCall::KELPluginCall(std::string callbackId, JSObject options, SuccessHandler success, ErrorHandler error)
    : KELPluginCall(std::move(callbackId), "", std::move(options), std::move(success), std::move(error))
{
}

std::string KELPluginCall::getString(std::string_view key, std::string defaultValue) const
{
    // Both a missing key and a value of another kind end as a null text pointer, so one test
    // covers the two cases. getObject works the same way.
    const JSValue* value = options_.find(key);
    const auto* text = value ? value->as<std::string>() : nullptr;
    return text ? *text : std::move(defaultValue);
}

JSNumber KELPluginCall::getNumber(std::string_view key, JSNumber defaultValue) const
{
    const JSValue* value = options_.find(key);
    auto number = value ? numberOf(*value) : std::nullopt;
    return number.value_or(defaultValue);
}

JSObject KELPluginCall::getObject(std::string_view key, JSObject defaultValue) const
{
    const JSValue* value = options_.find(key);
    const auto* object = value ? value->as<JSObject>() : nullptr;
    return object ? *object : std::move(defaultValue);
}

bool KELPluginCall::getBool(std::string_view key, bool defaultValue) const
{
    // The default travels as 1 or 0 through getNumber. With a default of true, a missing key or
    // the text "false" gives true, the number 0 gives false and 0.5 gives true.
    return getNumber(key, JSNumber(std::int64_t{defaultValue ? 1 : 0})).doubleValue() != 0;
}

std::optional<JSDate> KELPluginCall::getDate(std::string_view key, std::optional<JSDate> defaultValue) const
{
    const JSValue* value = options_.find(key);
    if (!value)
        return defaultValue;
    if (const auto* date = value->as<JSDate>())
        return *date;
    // A text that does not parse gives nothing, not the default. With default D, the text "soon"
    // gives nullopt, while the number 5 or a missing key gives D.
    if (const auto* text = value->as<std::string>())
        return jsDateFormatter()->parse(*text);
    return defaultValue;
}

bool KELPluginCall::hasOption(std::string_view key) const
{
    const JSValue* value = options_.find(key);
    return value && !value->isNull();
}

// Defined in this source file, so it can be instantiated only by code here, such as the getters
// below; a new option type needs its getter in this file too.
template <typename T>
std::optional<T> KELPluginCall::decodedOption(std::string_view key) const
{
    const JSValue* value = options_.find(key);
    if (!value)
        return std::nullopt;
    try {
        return JSValueDecoder().decode<T>(*value);
    } catch (const CodingError&) {
        // Only coding errors become nullopt; any other exception, such as a failed allocation,
        // passes through to the caller.
        return std::nullopt;
    }
}

std::optional<std::string> KELPluginCall::getString(std::string_view key) const
{
    return decodedOption<std::string>(key);
}
std::optional<bool> KELPluginCall::getBool(std::string_view key) const { return decodedOption<bool>(key); }
std::optional<std::int64_t> KELPluginCall::getInt(std::string_view key) const
{
    return decodedOption<std::int64_t>(key);
}
std::optional<float> KELPluginCall::getFloat(std::string_view key) const { return decodedOption<float>(key); }
std::optional<double> KELPluginCall::getDouble(std::string_view key) const { return decodedOption<double>(key); }
std::optional<JSDate> KELPluginCall::getDate(std::string_view key) const { return decodedOption<JSDate>(key); }
std::optional<JSArray> KELPluginCall::getArray(std::string_view key) const { return decodedOption<JSArray>(key); }
std::optional<JSObject> KELPluginCall::getObject(std::string_view key) const { return decodedOption<JSObject>(key); }

std::optional<JSValue> KELPluginCall::getValue(std::string_view key) const
{
    // A key that holds null gives a filled optional with a null value, which differs from the
    // nullopt of a missing key.
    const JSValue* value = options_.find(key);
    return value ? std::optional<JSValue>(*value) : std::nullopt;
}

// Nothing here counts answers, so each resolve reaches the handler again. That is what lets a kept
// call answer every event; the call itself goes along so the handler can read its keep-alive flag.
void KELPluginCall::resolve()
{
    if (successHandler_)
        successHandler_(KELPluginCallResult{}, *this);
}

void KELPluginCall::resolve(JSObject data)
{
    if (successHandler_)
        successHandler_(KELPluginCallResult{std::move(data)}, *this);
}

void KELPluginCall::reject(std::string message, std::optional<std::string> code, std::optional<platform::Error> error,
                           std::optional<JSObject> data)
{
    // Unlike a success, an error goes out without the call, so the handler is not handed the
    // keep-alive flag.
    if (errorHandler_)
        errorHandler_(KELPluginCallError(std::move(message), std::move(code), std::move(error), std::move(data)));
}

void KELPluginCall::unimplemented(std::string message)
{
    // The empty object is not the same as passing no data: KELPluginCallError wraps it, giving
    // {"data": {}}, where a plain reject adds no such wrapper.
    reject(std::move(message), "UNIMPLEMENTED", std::nullopt, JSObject{});
}

void KELPluginCall::unavailable(std::string message)
{
    reject(std::move(message), "UNAVAILABLE", std::nullopt, JSObject{});
}

std::shared_ptr<const KELDateFormatter> KELPluginCall::jsDateFormatter()
{
    SharedFormatter& shared = sharedFormatter();
    // The returned pointer is copied before the lock ends, so it cannot race with a replacement.
    std::lock_guard lock(shared.mutex);
    return shared.formatter;
}

void KELPluginCall::setJsDateFormatter(std::shared_ptr<const KELDateFormatter> formatter)
{
    SharedFormatter& shared = sharedFormatter();
    std::lock_guard lock(shared.mutex);
    // getDate calls parse without checking it, so a replacement formatter must have that function
    // set.
    shared.formatter = formatter ? std::move(formatter) : iso8601Formatter();
}

} // namespace keelson
