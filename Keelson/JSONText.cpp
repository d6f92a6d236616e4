/*
 * Converts JSON text to a JSValue tree and back with rapidjson. When reading, the parser fires
 * events at a builder that keeps open containers on a stack and moves each finished one into its
 * parent, until the root is left. When writing, a visitor descends through the tree and feeds
 * rapidjson's writer. Both directions stop at the first failure and report it as text in the
 * result, so a partial tree or partial output is not handed out.
 */
#include "Keelson/JSONText.h"

#include "Platform/Iso8601.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace keelson {

namespace {

// Full precision: a number reads as the double nearest to its text, not one ulp off.
constexpr unsigned parseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

// Builds the tree with an explicit stack of open containers, so deep input never
// recurses here either.
class TreeBuilder {
public:
    bool Null() { return add(JSNull{}); }
    bool Bool(bool b) { return add(b); }
    bool Int(int i) { return add(JSNumber(std::int64_t{i})); }
    bool Uint(unsigned u) { return add(JSNumber(std::int64_t{u})); }
    bool Int64(std::int64_t i) { return add(JSNumber(i)); }
    bool Uint64(std::uint64_t u)
    {
        // Whole numbers use the signed form whenever they fit, so 5 and 5000000000 are stored
        // alike. Only values from 2^63 upward stay unsigned.
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return add(JSNumber(static_cast<std::int64_t>(u)));
        return add(JSNumber(u));
    }
    bool Double(double d) { return add(JSNumber(d)); }
    // rapidjson calls this only when told to deliver numbers as strings, which parseFlags does not
    // ask for.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return add(std::string(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        // The key waits here until its value is complete. If that value is an object, its own keys
        // pile up above this one and are used up before it closes.
        keys_.emplace_back(text, length);
        return true;
    }
    bool StartObject() { return open(JSObject{}); }
    bool EndObject(rapidjson::SizeType)
    {
        // Members are appended as they arrive, so {"a":1,"a":2} holds two entries until this
        // point. The pass must run before close, which moves the object into its parent.
        stack_.back().as<JSObject>()->removeDuplicateKeys();
        return close();
    }
    bool StartArray() { return open(JSArray{}); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Tells the depth limit apart from other failures, since a handler returning false gives the
    // parser only a general termination code.
    bool tooDeep() const { return tooDeep_; }
    JSValue takeRoot() { return std::move(root_); }

private:
    // Puts a finished value where it belongs: the root if nothing is open, else the innermost
    // container. For {"a":[1]}, 1 goes into the array on top of the stack; when the array closes,
    // it is added to the object under the waiting key "a".
    bool add(JSValue value)
    {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        JSValue& container = stack_.back();
        if (auto* array = container.as<JSArray>()) {
            array->push_back(std::move(value));
        } else {
            container.as<JSObject>()->appendUnchecked(std::move(keys_.back()), std::move(value));
            keys_.pop_back();
        }
        return true;
    }

    bool open(JSValue container)
    {
        // Checked before the push, so exactly maxJSONNestingDepth containers may be open at once
        // and the next one ends the parse.
        if (static_cast<int>(stack_.size()) >= maxJSONNestingDepth) {
            tooDeep_ = true;
            return false;
        }
        stack_.push_back(std::move(container));
        return true;
    }

    bool close()
    {
        // The container must be off the stack before add runs, so that add sees its parent, or an
        // empty stack when it is the root.
        JSValue done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done));
    }

    std::vector<JSValue> stack_;
    // Holds one key for each open object whose member value is still being built, innermost last.
    std::vector<std::string> keys_;
    JSValue root_;
    bool tooDeep_ = false;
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
        // Picks the writeKind overload by the kind stored in the value; containers call write
        // again for their elements.
        return std::visit([this](const auto& v) { return writeKind(v); }, value.storage());
    }

    const std::string& error() const { return error_; }

private:
    bool writeKind(const std::string& text) { return writer_.String(text.data(), size(text)); }
    bool writeKind(bool flag) { return writer_.Bool(flag); }
    bool writeKind(std::int64_t number) { return writer_.Int64(number); }
    bool writeKind(float number)
    {
        if (!std::isfinite(number))
            return fail("a non-finite number cannot be written as JSON");
        // The shortest text that reads back as this float: 0.1f is "0.1".
        char buffer[32];
        // Widened to double, 0.1f would be written as 0.10000000149011612. to_chars adds no
        // terminator, so the length comes from end.
        auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, number);
        return writer_.RawValue(buffer, static_cast<size_t>(end - buffer), rapidjson::kNumberType);
    }
    bool writeKind(double number)
    {
        if (!std::isfinite(number))
            return fail("a non-finite number cannot be written as JSON");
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
        // Stopping here leaves the array unclosed in the buffer, which is harmless because
        // writeJSON takes the text only on success.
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

    static rapidjson::SizeType size(const std::string& text) { return static_cast<rapidjson::SizeType>(text.size()); }

    // Returns false so a caller can record the reason and stop in one statement. Writing ends at
    // once, so the first message is the one kept.
    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    // The writer and the options are held by reference and must outlive this object; writeJSON
    // declares them so.
    rapidjson::Writer<rapidjson::StringBuffer>& writer_;
    const JSONWriteOptions& options_;
    std::string error_;
};

} // namespace

JSONParseResult parseJSON(std::string_view text)
{
    JSONParseResult result;
    TreeBuilder builder;
    rapidjson::Reader reader;
    // The stream is bounded by the size, so text need not be null-terminated.
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::ParseResult parsed = reader.Parse<parseFlags>(stream, builder);
    if (parsed) {
        result.value = builder.takeRoot();
        return result;
    }
    result.errorOffset = parsed.Offset();
    // The depth flag comes first because the parser's own message would only say that parsing was
    // terminated.
    result.error = builder.tooDeep() ? "nesting deeper than " + std::to_string(maxJSONNestingDepth) + " levels"
                                     : rapidjson::GetParseError_En(parsed.Code());
    return result;
}

JSONWriteResult writeJSON(const JSValue& value, const JSONWriteOptions& options)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    TreeWriter tree(writer, options);
    JSONWriteResult result;
    // write can also fail because rapidjson's writer refused something, and then no message was
    // recorded; the general text covers that case.
    if (tree.write(value))
        result.text = std::string(buffer.GetString(), buffer.GetSize());
    else
        result.error = tree.error().empty() ? "the value cannot be written as JSON" : tree.error();
    return result;
}

} // namespace keelson
