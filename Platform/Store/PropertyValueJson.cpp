/*
 * Turns JSON text into a PropertyValue and back, using rapidjson for the syntax. On reading,
 * ValueBuilder receives the reader's events and keeps one frame for each open container; a
 * container that closes is popped and added to the frame below it, or becomes the root when none
 * is left. On writing, ValueEmitter walks the value recursively and sends it to a writer over a
 * buffer that writeJson turns into the result. Both record an Error and return false, which stops
 * the reader or unwinds the walk. The "$" rules and the depth limits of the two directions must
 * change together, or written text would not read back.
 */
#include "Platform/Store/PropertyValueJson.h"

#include "Platform/Text/Base64.h"
#include "Platform/Text/JsonNumber.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view bytesKey = "$data";

Error jsonError(PropertyValueJsonError code, std::string message)
{
    return Error{"platform.json", static_cast<long>(code), std::move(message)};
}

// ---- Reading: SAX events build the value on an explicit stack, so no input can
// make this code recurse.

// Numbers come as their literal text and are converted by readJsonNumber.
constexpr unsigned readFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

// The reader validates raw UTF-8, but a \u escape can still name a lone low surrogate,
// which it then stores as an invalid UTF-8 sequence ED A0..BF xx.
bool hasSurrogate(std::string_view text)
{
    // The bound index + 1 < size keeps the second byte readable and also copes with empty text.
    // The mask keeps the top three bits: ED A0 gives A0 and matches, while ED 9F, the start of the
    // last characters before the surrogates, gives 80 and passes. ED cannot occur as a
    // continuation byte (80..BF), so no other character matches by accident.
    for (std::size_t index = 0; index + 1 < text.size(); ++index) {
        if (static_cast<unsigned char>(text[index]) == 0xED &&
            (static_cast<unsigned char>(text[index + 1]) & 0xE0) == 0xA0)
            return true;
    }
    return false;
}

class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
public:
    // A handler that returns false ends the parse at once, and propertyValueFromJson then reports
    // the recorded failure.
    bool Null() { return fail(PropertyValueJsonError::nullValue, "null has no property value kind"); }
    bool Bool(bool flag) { return add(flag); }

    // The reader calls this for every number, since readFlags asks for numbers as strings.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        std::string_view literal(text, length);
        auto number = readJsonNumber(literal);
        if (!number)
            return fail(PropertyValueJsonError::syntax,
                        "the number " + std::string(literal) + " is too large for a real");
        // The C++ type passed to add() decides the stored kind, so the three cases stay separate.
        // 9223372036854775807 is still an integer; 9223372036854775808 no longer fits std::int64_t
        // and is stored as a real.
        if (auto* integer = std::get_if<std::int64_t>(&*number))
            return add(*integer);
        // Beyond 64 bits an integer is a real, as JavaScript reads it.
        if (auto* unsignedInteger = std::get_if<std::uint64_t>(&*number))
            return add(static_cast<double>(*unsignedInteger));
        return add(std::get<double>(*number));
    }

    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (hasSurrogate({text, length}))
            return failSurrogate();
        // Directly inside a "$data" object the string is base64 text, not a value. It is set aside
        // until EndObject decodes it. Key() refuses a second member, so it is assigned at most
        // once.
        if (!frames_.empty() && frames_.back().isBytes) {
            frames_.back().bytesText.assign(text, length);
            return true;
        }
        return add(std::string(text, length));
    }

    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }

    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        // The reader reports keys only within an open object, so there is a frame to look at.
        Frame& frame = frames_.back();
        std::string_view key(text, length);
        if (hasSurrogate(key))
            return failSurrogate();
        // A bytes object takes no further key, not even a repeated "$data". Together with the
        // check for earlier members below, this refuses both {"$data": "", "a": 1} and {"a": 1,
        // "$data": ""}.
        if (frame.isBytes)
            return fail(PropertyValueJsonError::malformedBytes, "a \"$data\" object has a second member");
        if (key == bytesKey) {
            if (!frame.members.empty())
                return fail(PropertyValueJsonError::malformedBytes, "\"$data\" is not the only member of its object");
            frame.isBytes = true;
            return true;
        }
        // Undoes the escape of writeDictionary by removing exactly one "$": "$$data" becomes the
        // ordinary key "$data", and "$$$x" becomes "$$x". The double "$" must be tested first,
        // because such a key also begins with a single one.
        if (key.starts_with("$$"))
            key.remove_prefix(1);
        else if (key.starts_with('$'))
            return fail(PropertyValueJsonError::reservedKey,
                        "the key \"" + std::string(key) +
                            "\" is reserved (a key beginning with \"$\" is written as \"$$...\")");
        frame.key = key;
        return true;
    }

    bool EndObject(rapidjson::SizeType)
    {
        // The frame has to leave the stack before add() runs, so that the finished object lands in
        // its parent and not in itself.
        Frame frame = pop();
        if (!frame.isBytes)
            return add(std::move(frame.members));
        std::optional<Bytes> bytes = Base64::decode(frame.bytesText);
        if (!bytes)
            return fail(PropertyValueJsonError::malformedBytes, "\"$data\" does not hold base64 text");
        return add(std::move(*bytes));
    }

    bool EndArray(rapidjson::SizeType) { return add(pop().items); }

    std::optional<PropertyValue>& root() { return root_; }
    const std::optional<Error>& failure() const { return failure_; }

private:
    // One open array or object. An array fills items and an object fills members; a bytes object
    // leaves both empty and uses bytesText.
    struct Frame {
        bool isObject = false;
        PropertyArray items;
        PropertyDictionary members;
        std::string key; // the member whose value comes next
        bool isBytes = false; // the object's key was "$data": its value is the base64 text
        std::string bytesText;
    };

    bool fail(PropertyValueJsonError code, std::string message)
    {
        failure_ = jsonError(code, std::move(message));
        return false;
    }

    bool failSurrogate()
    {
        return fail(PropertyValueJsonError::syntax, "invalid JSON: a \\u escape names a lone surrogate");
    }

    bool open(bool isObject)
    {
        // Refuses {"$data": [...]} and {"$data": {...}} on opening; add() does the same for
        // numbers and booleans.
        if (!frames_.empty() && frames_.back().isBytes)
            return fail(PropertyValueJsonError::malformedBytes, "\"$data\" does not hold base64 text");
        // Tested before the push, so 512 frames may be open and the 513th is refused. Bytes
        // objects take a frame too, which is why writeBytes calls enter() as well.
        if (frames_.size() >= static_cast<std::size_t>(maximumJsonNesting))
            return fail(PropertyValueJsonError::tooDeep,
                        "nesting deeper than " + std::to_string(maximumJsonNesting) + " levels");
        frames_.emplace_back().isObject = isObject;
        return true;
    }

    // The reader pairs each end event with an earlier start event, so the stack is not empty here.
    Frame pop()
    {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }

    // Every finished value passes through here, scalar or container. With no frame open it is the
    // document itself. In an object it goes under the key that Key() left in the frame, and a
    // repeated key keeps its last value: {"a": 1, "a": 2} gives 2.
    bool add(PropertyValue value)
    {
        if (frames_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = frames_.back();
        if (!frame.isObject)
            frame.items.push_back(std::move(value));
        else if (frame.isBytes)
            return fail(PropertyValueJsonError::malformedBytes, "\"$data\" does not hold base64 text");
        else
            frame.members.insert_or_assign(std::move(frame.key), std::move(value));
        return true;
    }

    std::vector<Frame> frames_;
    std::optional<PropertyValue> root_;
    std::optional<Error> failure_;
};

Unexpected<JsonReadError> readFailure(Error error, std::size_t offset)
{
    error.message += " at offset " + std::to_string(offset);
    return unexpected(JsonReadError{std::move(error), offset});
}

// ---- Writing: recursion is bounded by maximumJsonNesting, checked on the way down.

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                 rapidjson::kWriteValidateEncodingFlag>;

// Merges several lambdas into one callable, so that std::visit picks the one matching the stored
// type.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Clang 14 does not deduce aggregate template arguments by itself.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

class ValueEmitter {
public:
    explicit ValueEmitter(rapidjson::StringBuffer& buffer) : writer_(buffer) {}

    // `depth` counts the arrays and objects already open around the value.
    bool emit(const PropertyValue& value, int depth)
    {
        // Each alternative has a lambda of its exact type. Without the one for bool, a flag would
        // have to convert to a number.
        return std::visit(Overloaded{
                              [&](const std::string& text) { return writeText(text, false); },
                              [&](std::int64_t number) { return writer_.Int64(number); },
                              [&](double number) { return writeReal(number); },
                              [&](bool flag) { return writer_.Bool(flag); },
                              [&](const Bytes& bytes) { return writeBytes(bytes, depth); },
                              [&](const PropertyArray& array) { return writeArray(array, depth); },
                              [&](const PropertyDictionary& dictionary) { return writeDictionary(dictionary, depth); },
                          },
                          value.storage());
    }

    bool emitDictionary(const PropertyDictionary& dictionary) { return writeDictionary(dictionary, 0); }

    // The writer can also return false without fail() having been called; the general message
    // covers that case.
    Error failure() const
    {
        return failure_.value_or(
            jsonError(PropertyValueJsonError::notRepresentable, "the JSON writer refused a value"));
    }

private:
    bool fail(PropertyValueJsonError code, std::string message)
    {
        failure_ = jsonError(code, std::move(message));
        return false;
    }

    bool enter(int depth)
    {
        // The outermost container has depth 0, so depths 0 to 511 pass and 512 is refused: 512
        // levels, the same limit as in ValueBuilder::open().
        if (depth < maximumJsonNesting)
            return true;
        return fail(PropertyValueJsonError::tooDeep,
                    "nesting deeper than " + std::to_string(maximumJsonNesting) + " levels");
    }

    bool writeText(std::string_view text, bool isKey)
    {
        // The length is narrowed to rapidjson's SizeType below, so a longer text must be refused
        // first or it would be cut short.
        if (text.size() > std::numeric_limits<rapidjson::SizeType>::max())
            return fail(PropertyValueJsonError::notRepresentable, "a text longer than 4 GiB");
        auto length = static_cast<rapidjson::SizeType>(text.size());
        if (isKey ? writer_.Key(text.data(), length) : writer_.String(text.data(), length))
            return true;
        return fail(PropertyValueJsonError::notRepresentable, "a text that is not valid UTF-8");
    }

    bool writeReal(double number)
    {
        // The writer would refuse NaN and infinity as well, but without saying why.
        if (!std::isfinite(number))
            return fail(PropertyValueJsonError::notRepresentable, "a real that is not finite has no JSON form");
        return writer_.Double(number);
    }

    bool writeBytes(const Bytes& bytes, int depth)
    {
        // Writes the key "$data" directly, without the extra "$" that writeDictionary would add;
        // that difference is what tells bytes from a dictionary.
        return enter(depth) && writer_.StartObject() && writeText(bytesKey, true) &&
            writeText(Base64::encode(bytes), false) && writer_.EndObject();
    }

    bool writeArray(const PropertyArray& array, int depth)
    {
        // A failure here or in an item leaves unfinished JSON in the buffer, which writeJson drops
        // by returning the error instead.
        if (!enter(depth) || !writer_.StartArray())
            return false;
        for (const PropertyValue& item : array) {
            if (!emit(item, depth + 1))
                return false;
        }
        return writer_.EndArray();
    }

    bool writeDictionary(const PropertyDictionary& dictionary, int depth)
    {
        if (!enter(depth) || !writer_.StartObject())
            return false;
        for (const auto& [key, item] : dictionary) {
            // A key "$data" goes out as "$$data" and "$$x" as "$$$x". Key() strips one "$" again,
            // so the original key comes back.
            bool keyWritten = key.starts_with('$') ? writeText("$" + key, true) : writeText(key, true);
            if (!keyWritten || !emit(item, depth + 1))
                return false;
        }
        return writer_.EndObject();
    }

    Writer writer_;
    std::optional<Error> failure_;
};

template <typename Emit>
Result<std::string> writeJson(Emit emit)
{
    // The emitter's writer refers to this buffer, so the buffer is declared first and outlives it.
    rapidjson::StringBuffer buffer;
    ValueEmitter emitter(buffer);
    if (!emit(emitter))
        return unexpected(emitter.failure());
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

Result<PropertyValue, JsonReadError> propertyValueFromJson(std::string_view text)
{
    ValueBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::ParseResult parsed = reader.Parse<readFlags>(stream, builder);
    if (parsed.IsError()) {
        // When a handler returned false, rapidjson knows just that parsing was terminated. The
        // builder's own error names the real cause and so takes precedence.
        if (builder.failure())
            return readFailure(*builder.failure(), parsed.Offset());
        std::string reason = rapidjson::GetParseError_En(parsed.Code());
        // The full stop goes because readFailure appends " at offset N" to the message.
        if (reason.ends_with('.'))
            reason.pop_back();
        return readFailure(jsonError(PropertyValueJsonError::syntax, "invalid JSON: " + reason), parsed.Offset());
    }
    // The reader takes a NUL byte for the end of its input; anything after one is not JSON.
    if (stream.Tell() != text.size())
        return readFailure(jsonError(PropertyValueJsonError::syntax, "invalid JSON: a NUL byte after the document"),
                           stream.Tell());
    // A parse without error has delivered one complete value, since the reader rejects an empty
    // document, so the root is set.
    return std::move(*builder.root());
}

Result<std::string> jsonFromPropertyValue(const PropertyValue& value)
{
    return writeJson([&](ValueEmitter& emitter) { return emitter.emit(value, 0); });
}

Result<std::string> jsonFromPropertyDictionary(const PropertyDictionary& dictionary)
{
    return writeJson([&](ValueEmitter& emitter) { return emitter.emitDictionary(dictionary); });
}

} // namespace platform
