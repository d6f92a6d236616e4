#include "Keelson/JS/JSONText.h"

#include "Platform/Text/Iso8601.h"
#include "Platform/Text/JsonNumber.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace keelson {

namespace {

// Numbers come as their text (RawNumber below): std::from_chars reads each as the
// nearest double, where RapidJSON 1.1's own conversion is either one ulp off or, in
// full-precision mode, undefined for a zero significand with an exponent ("0e80").
// The recursive parser is the faster one; the builder refuses nesting beyond
// maxJSONNestingDepth before the recursion could grow past that.
constexpr unsigned parseFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

constexpr const char* numberTooBig = "Number too big to be stored in double.";

// The input's own bytes are validated UTF-8, but a "\udc00" escape without its pair
// decodes to a lone surrogate, which UTF-8 cannot hold. Such a code point becomes
// U+FFFD, as the page's text would when converted to UTF-8 anywhere else.
std::string wellFormedText(const char* text, std::size_t length)
{
    std::string result(text, length);
    for (std::size_t at = result.find('\xED'); at != std::string::npos; at = result.find('\xED', at + 1)) {
        if (at + 2 < result.size() && static_cast<unsigned char>(result[at + 1]) >= 0xA0)
            result.replace(at, 3, "\xEF\xBF\xBD");
    }
    return result;
}

// Builds the tree bottom-up on one stack of finished values (and one of keys): a
// container is made when it closes, at its final size, from the values on top of
// the stack. Deep input never recurses here, and no container grows piecemeal.
class TreeBuilder {
public:
    TreeBuilder()
    {
        // Enough for a typical bridge message without regrowing.
        values_.reserve(64);
        keys_.reserve(32);
    }

    bool Null() { return add(JSNull{}); }
    bool Bool(bool b) { return add(b); }
    // Numbers arrive through RawNumber only (kParseNumbersAsStringsFlag).
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    // The text has JSON's number grammar already.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        auto number = platform::readJsonNumber({text, length});
        if (!number) {
            error_ = numberTooBig;
            return false;
        }
        return add(std::visit([](auto value) { return JSNumber(value); }, *number));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) { return add(wellFormedText(text, length)); }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        keys_.push_back(wellFormedText(text, length));
        return true;
    }
    bool StartObject() { return open(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --depth_;
        auto firstValue = values_.end() - count;
        auto firstKey = keys_.end() - count;
        JSObject::Members members;
        members.reserve(count);
        for (rapidjson::SizeType i = 0; i < count; ++i)
            members.emplace_back(std::move(firstKey[i]), std::move(firstValue[i]));
        keys_.erase(firstKey, keys_.end());
        values_.erase(firstValue, values_.end());
        return add(JSObject(std::move(members)));
    }
    bool StartArray() { return open(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --depth_;
        auto first = values_.end() - count;
        JSArray array(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        return add(std::move(array));
    }

    // Why the builder stopped the parse, when it did.
    const std::string& error() const { return error_; }
    JSValue takeRoot() { return std::move(values_.back()); }

private:
    template <typename Kind>
    bool add(Kind&& value)
    {
        values_.emplace_back(std::forward<Kind>(value));
        return true;
    }

    bool open()
    {
        if (depth_ >= maxJSONNestingDepth) {
            error_ = "nesting deeper than " + std::to_string(maxJSONNestingDepth) + " levels";
            return false;
        }
        ++depth_;
        return true;
    }

    std::vector<JSValue> values_;
    std::vector<std::string> keys_;
    int depth_ = 0;
    std::string error_;
};

class TreeWriter {
public:
    TreeWriter(rapidjson::Writer<rapidjson::StringBuffer>& writer, const JSONWriteOptions& options)
        : writer_(writer), options_(options)
    {
    }

    // Recursion is bounded: values written here come from parsing (depth-capped) or
    // from native code building results.
    bool write(const JSValue& value)
    {
        return std::visit([this](const auto& v) { return writeKind(v); }, value.storage());
    }

    const std::string& error() const { return error_; }

private:
    bool writeKind(const std::string& text) { return writer_.String(text.data(), size(text)); }
    bool writeKind(bool flag) { return writer_.Bool(flag); }
    bool writeKind(std::int64_t number) { return writer_.Int64(number); }
    bool writeKind(float number) { return writeFloat(number); }
    bool writeKind(double number)
    {
        if (!std::isfinite(number))
            return fail("a non-finite number cannot be written as JSON");
        // RapidJSON's Grisu2 text always reads back as the same double (now and then
        // a digit longer than the shortest) at a third of the cost of std::to_chars.
        return writer_.Double(number);
    }
    bool writeKind(const JSNumber& number)
    {
        return std::visit(
            [this](auto n) {
                using T = decltype(n);
                if constexpr (std::is_same_v<T, std::int64_t>)
                    return writer_.Int64(n);
                else if constexpr (std::is_same_v<T, std::uint64_t>)
                    return writer_.Uint64(n);
                else
                    return writeKind(n);
            },
            number.storage());
    }
    bool writeKind(const JSDate& date)
    {
        if (!options_.datesAsISO8601)
            return fail("a date cannot be written as JSON");
        return writeKind(platform::Iso8601::format(date.timePoint()));
    }
    bool writeKind(const JSNull&) { return writer_.Null(); }
    bool writeKind(const JSArray& array)
    {
        writer_.StartArray();
        for (const auto& element : array)
            if (!write(element))
                return false;
        return writer_.EndArray();
    }
    bool writeKind(const JSObject& object)
    {
        writer_.StartObject();
        for (const auto& [key, value] : object) {
            writer_.Key(key.data(), size(key));
            if (!write(value))
                return false;
        }
        return writer_.EndObject();
    }

    // A float is written as the shortest text that reads back as this float (0.1f is
    // "0.1"), not as the double nearest to it, which is what the writer would give.
    bool writeFloat(float number)
    {
        if (!std::isfinite(number))
            return fail("a non-finite number cannot be written as JSON");
        char buffer[32];
        auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, number);
        return writer_.RawValue(buffer, static_cast<size_t>(end - buffer), rapidjson::kNumberType);
    }

    static rapidjson::SizeType size(const std::string& text) { return static_cast<rapidjson::SizeType>(text.size()); }

    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    rapidjson::Writer<rapidjson::StringBuffer>& writer_;
    const JSONWriteOptions& options_;
    std::string error_;
};

} // namespace

platform::Result<JSValue, JSONParseError> parseJSON(std::string_view text)
{
    TreeBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::ParseResult parsed = reader.Parse<parseFlags>(stream, builder);
    if (parsed)
        return builder.takeRoot();
    std::string message = parsed.Code() == rapidjson::kParseErrorTermination && !builder.error().empty()
        ? builder.error()
        : rapidjson::GetParseError_En(parsed.Code());
    return platform::unexpected(JSONParseError{std::move(message), parsed.Offset()});
}

platform::Result<std::string, std::string> writeJSON(const JSValue& value, const JSONWriteOptions& options)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    TreeWriter tree(writer, options);
    if (!tree.write(value))
        return platform::unexpected(tree.error().empty() ? "the value cannot be written as JSON" : tree.error());
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace keelson
