/*
 * Turns loosely typed native values into JSValue trees by asking a std::any for one supported type
 * after another. The public functions build a Coercer and hand it the value; arrays and objects
 * send their contents back through its coerce overloads, so a nested tree is rebuilt by recursion.
 * A nullopt means the value has no JS form, and a container reacts by leaving that entry out.
 * Whether dates become text is fixed per Coercer and so reaches nested values too.
 */
#include "Keelson/JS/JSTypes.h"

#include "Keelson/JS/JSCoding.h"
#include "Platform/Store/PropertyValue.h"

#include <chrono>
#include <limits>
#include <string>

namespace keelson {

namespace {

// The match is on the exact stored type, with no conversions; another type or an empty std::any
// gives nullptr. The pointer leads into value, so it must not outlive that content.
template <typename T>
const T* contentOf(const NativeValue& value)
{
    return std::any_cast<T>(&value);
}

// The content when it is one of the candidate types, widened to Result.
template <typename Result, typename... Candidates>
std::optional<Result> widened(const NativeValue& value)
{
    std::optional<Result> result;
    // A std::any holds one type, so at most one candidate matches. long and long long stay
    // distinct types even at the same width, which is why callers list both.
    auto take = [&result](const auto* content) {
        if (content && !result)
            result = static_cast<Result>(*content);
    };
    (take(contentOf<Candidates>(value)), ...);
    return result;
}

// The result points into key when that holds a std::string, otherwise at storage, which a later
// call may overwrite: use it before asking for the next key. A null const char* counts as no text.
const std::string* textKey(const NativeValue& key, std::string& storage)
{
    if (auto* text = contentOf<std::string>(key))
        return text;
    if (auto* text = contentOf<const char*>(key); text && *text)
        return &(storage = *text);
    return nullptr;
}

// NativeValue can be built implicitly from almost any type, but an exact overload match ranks
// first, so a JSDate, JSValue or PropertyValue element reaches its own coerce.
class Coercer {
public:
    explicit Coercer(bool formattingDatesAsStrings) : formattingDatesAsStrings_(formattingDatesAsStrings) {}

    std::optional<JSValue> coerce(const NativeValue& value) const
    {
        if (auto* text = contentOf<std::string>(value))
            return JSValue(*text);
        if (auto* text = contentOf<const char*>(value))
            return *text ? std::optional<JSValue>(JSValue(*text)) : std::nullopt;
        if (auto* number = contentOf<JSNumber>(value))
            return JSValue(*number);
        if (auto* flag = contentOf<bool>(value))
            return JSValue(*flag);
        if (auto integer = widened<std::int64_t, int, long, long long>(value))
            return JSValue(*integer);
        // JSValue has no unsigned kind. JSNumber holds 18446744073709551615 exactly, where a
        // std::int64_t could not.
        if (auto integer = widened<std::uint64_t, unsigned, unsigned long, unsigned long long>(value))
            return JSValue(JSNumber(*integer));
        if (auto* number = contentOf<float>(value))
            return JSValue(*number);
        if (auto* number = contentOf<double>(value))
            return JSValue(*number);
        if (contentOf<JSNull>(value) || contentOf<std::nullptr_t>(value))
            return JSValue(JSNull{});
        if (auto* date = contentOf<JSDate>(value))
            return coerce(*date);
        if (auto* time = contentOf<std::chrono::system_clock::time_point>(value))
            return coerce(JSDate::fromTimePoint(*time));
        if (auto* js = contentOf<JSValue>(value))
            return coerce(*js);
        if (auto* property = contentOf<platform::PropertyValue>(value))
            return coerce(*property);
        if (auto* array = contentOf<NativeArray>(value))
            return coerceElements(*array);
        if (auto* array = contentOf<JSArray>(value))
            return coerceElements(*array);
        if (auto* array = contentOf<platform::PropertyArray>(value))
            return coerceElements(*array);
        if (auto* dictionary = contentOf<NativeDictionary>(value))
            return coerce(*dictionary);
        if (auto* object = contentOf<JSObject>(value))
            return coerceMembers(*object);
        if (auto* dictionary = contentOf<platform::PropertyDictionary>(value))
            return coerceMembers(*dictionary);
        return std::nullopt;
    }

private:
    std::optional<JSValue> coerce(JSDate date) const
    {
        if (!formattingDatesAsStrings_)
            return JSValue(date);
        // With the setting on, a date that yields no text is dropped instead of staying a date.
        if (auto text = iso8601Text(date))
            return JSValue(std::move(*text));
        return std::nullopt;
    }

    // Already a JS value: only its dates may change, and with them what holds them.
    std::optional<JSValue> coerce(const JSValue& value) const
    {
        if (auto* date = value.as<JSDate>())
            return coerce(*date);
        if (auto* array = value.as<JSArray>())
            return coerceElements(*array);
        if (auto* object = value.as<JSObject>())
            return coerceMembers(*object);
        return value;
    }

    std::optional<JSValue> coerce(const platform::PropertyValue& value) const
    {
        return std::visit(
            [this](const auto& content) -> std::optional<JSValue> {
                using Content = std::decay_t<decltype(content)>;
                // Whatever reaches the last branch must be able to construct a JSValue, or this
                // visit does not compile.
                if constexpr (std::is_same_v<Content, platform::Bytes>)
                    return std::nullopt;
                else if constexpr (std::is_same_v<Content, platform::PropertyArray>)
                    return coerceElements(content);
                else if constexpr (std::is_same_v<Content, platform::PropertyDictionary>)
                    return coerceMembers(content);
                else
                    return JSValue(content);
            },
            value.storage());
    }

    std::optional<JSValue> coerce(const NativeDictionary& dictionary) const
    {
        JSObject object;
        std::string keyStorage;
        for (const auto& [key, value] : dictionary) {
            const std::string* text = textKey(key, keyStorage);
            if (!text)
                continue;
            // The value is coerced before set is called, so a repeated key whose later value does
            // not coerce keeps its earlier one. A nested dictionary has its own keyStorage, so
            // text is still valid after the recursion.
            if (auto coerced = coerce(value))
                object.set(*text, std::move(*coerced));
        }
        return JSValue(std::move(object));
    }

    // Dropped elements leave no gap: {1, empty, 3} becomes [1, 3], so later indices shift. When
    // nothing coerces the result is an empty array, not nullopt.
    template <typename Elements>
    JSValue coerceElements(const Elements& elements) const
    {
        JSArray array;
        array.reserve(elements.size());
        for (const auto& element : elements)
            if (auto coerced = coerce(element))
                array.push_back(std::move(*coerced));
        return array;
    }

    // Members of a map that already has text keys.
    template <typename Members>
    JSValue coerceMembers(const Members& members) const
    {
        // Members are appended without a search for repeats; the JSObject constructor settles
        // those in one pass at the end.
        JSObject::Members object;
        object.reserve(members.size());
        for (const auto& [key, value] : members)
            if (auto coerced = coerce(value))
                object.emplace_back(key, std::move(*coerced));
        return JSObject(std::move(object));
    }

    bool formattingDatesAsStrings_;
};

} // namespace

std::optional<JSValue> JSTypes::coerceToJSValue(const NativeValue& value, bool formattingDatesAsStrings)
{
    return Coercer(formattingDatesAsStrings).coerce(value);
}

std::optional<JSObject> JSTypes::coerceDictionaryToJSObject(const NativeValue& dictionary,
                                                            bool formattingDatesAsStrings)
{
    auto coerced = coerceToJSValue(dictionary, formattingDatesAsStrings);
    // The object is moved out of the local result, so the caller's input stays untouched.
    if (auto* object = coerced ? coerced->as<JSObject>() : nullptr)
        return std::move(*object);
    return std::nullopt;
}

// Coerces first and checks the kind afterwards, so a JSValue that holds an array is accepted just
// like a NativeArray.
std::optional<JSArray> JSTypes::coerceArrayToJSArray(const NativeValue& array, bool formattingDatesAsStrings)
{
    auto coerced = coerceToJSValue(array, formattingDatesAsStrings);
    if (auto* elements = coerced ? coerced->as<JSArray>() : nullptr)
        return std::move(*elements);
    return std::nullopt;
}

} // namespace keelson
