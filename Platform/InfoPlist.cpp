/*
 * Turns a JSON file into the application's property dictionary and gives typed access to its
 * entries. load() reads the file and hands its text to parse(), where RapidJSON's reader sends
 * events to a PropertyListBuilder that assembles the values. A builder method that returns false
 * stops the reader, and its message becomes the parse error. load() reports a failure on stderr
 * and carries on with an empty list, so callers see missing entries instead of an error. The
 * accessors all look up through value() and treat a missing key and a value of the wrong type
 * alike.
 */
#include "Platform/InfoPlist.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <variant>

namespace platform {

namespace {

// Builds property values straight from the parser's events. Containers under
// construction sit on a stack of their own, so deep nesting never recurses here;
// the depth is still bounded because destroying a value tree does recurse.
class PropertyListBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PropertyListBuilder> {
public:
    // The top-level object counts as the first level, so 256 open containers are accepted and the
    // 257th is refused.
    static constexpr std::size_t maximumDepth = 256;

    bool Null() { return fail("null is not a property-list value"); }
    bool Bool(bool flag) { return add(flag); }
    // Integers of each width are stored as 64-bit signed values, so readers of the list need not
    // know which event delivered them.
    bool Int(int number) { return add(std::int64_t{number}); }
    bool Uint(unsigned number) { return add(std::int64_t{number}); }
    bool Int64(std::int64_t number) { return add(number); }
    bool Uint64(std::uint64_t number)
    {
        // Values above 9223372036854775807 do not fit the signed type and become doubles, which
        // may round them: 18446744073709551615 is stored as 18446744073709551616.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(static_cast<double>(number));
        return add(static_cast<std::int64_t>(number));
    }
    bool Double(double number) { return add(number); }
    bool String(const char* text, rapidjson::SizeType length, bool) { return add(std::string(text, length)); }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        // The reader sends a key only inside an object, so the stack is not empty and its top is a
        // dictionary.
        open_.back().key.assign(text, length);
        return true;
    }
    bool StartObject() { return start(PropertyDictionary{}); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    // Arrays are refused at the top level because end() takes the outermost container to be a
    // dictionary.
    bool StartArray() { return open_.empty() ? fail("the top level must be an object") : start(PropertyArray{}); }
    bool EndArray(rapidjson::SizeType) { return end(); }

    const std::string& error() const { return error_; }
    PropertyDictionary takeResult() { return std::move(result_); }

private:
    struct Container {
        std::variant<PropertyDictionary, PropertyArray> value;
        // Kept per container so that it survives while a nested value is built: in {"a":{"b":1}}
        // the outer "a" waits here until the inner object ends.
        std::string key; // of the next dictionary member
    };

    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    bool add(PropertyValue value)
    {
        if (open_.empty())
            return fail("the top level must be an object");
        Container& parent = open_.back();
        // A repeated key keeps its last value: {"a":1,"a":2} yields 2. For an array the key is
        // unused.
        if (auto* dictionary = std::get_if<PropertyDictionary>(&parent.value))
            dictionary->insert_or_assign(parent.key, std::move(value));
        else
            std::get<PropertyArray>(parent.value).push_back(std::move(value));
        return true;
    }

    bool start(std::variant<PropertyDictionary, PropertyArray> container)
    {
        if (open_.size() == maximumDepth)
            return fail("nested deeper than " + std::to_string(maximumDepth) + " levels");
        open_.push_back(Container{std::move(container), {}});
        return true;
    }

    bool end()
    {
        // The finished container must leave the stack before add() runs, since add() puts the
        // value into whatever is on top, which has to be the parent.
        Container finished = std::move(open_.back());
        open_.pop_back();
        if (open_.empty()) {
            result_ = std::get<PropertyDictionary>(std::move(finished.value));
            return true;
        }
        return std::visit([this](auto&& value) { return add(PropertyValue(std::move(value))); },
                          std::move(finished.value));
    }

    std::vector<Container> open_;
    PropertyDictionary result_;
    std::string error_;
};

// The file's bytes, or nullopt with the reason in error.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::string& error)
{
    // With an error code passed in, the file-system checks return false on an error instead of
    // throwing.
    std::error_code status;
    if (!std::filesystem::exists(file, status)) {
        error = "there is no such file";
        return std::nullopt;
    }
    // Turns away directories and devices; a symbolic link to a regular file passes, as links are
    // followed.
    if (!std::filesystem::is_regular_file(file, status)) {
        error = "it is not a regular file";
        return std::nullopt;
    }
    std::ifstream input(file, std::ios::binary);
    std::string contents{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    // A file that did not open also yields an empty string above, so this check is what tells it
    // from an empty file.
    if (!input.is_open() || input.bad()) {
        error = "reading it failed";
        return std::nullopt;
    }
    return contents;
}

} // namespace

std::optional<PropertyDictionary> InfoPlist::parse(std::string_view json, std::string& error)
{
    PropertyListBuilder builder;
    rapidjson::MemoryStream stream(json.data(), json.size());
    rapidjson::Reader reader;
    // Iterative parsing keeps deep nesting from using up the call stack inside the reader too, and
    // the encoding flag rejects malformed UTF-8.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
    if (!reader.Parse<flags>(stream, builder)) {
        error = builder.error();
        // An empty builder message means that the JSON syntax itself was at fault, so the reader's
        // text is used. Its full stop is removed because the offset follows: "The document is
        // empty." becomes "The document is empty at offset 0".
        if (error.empty()) {
            error = rapidjson::GetParseError_En(reader.GetParseErrorCode());
            if (error.ends_with('.'))
                error.pop_back();
        }
        error += " at offset " + std::to_string(reader.GetErrorOffset());
        return std::nullopt;
    }
    return builder.takeResult();
}

InfoPlist InfoPlist::load(const std::filesystem::path& file)
{
    std::string error;
    auto contents = readRegularFile(file, error);
    if (!contents) {
        std::fprintf(stderr, "Info.json: cannot read %s: %s; the application property list is empty\n", file.c_str(),
                     error.c_str());
        return InfoPlist();
    }
    auto entries = parse(*contents, error);
    if (!entries) {
        std::fprintf(stderr, "Info.json: %s is not a property list: %s; the application property list is empty\n",
                     file.c_str(), error.c_str());
        return InfoPlist();
    }
    return InfoPlist(std::move(*entries));
}

const PropertyValue* InfoPlist::value(const std::string& key) const
{
    auto found = entries_.find(key);
    // The pointer leads into this object's own entries, so it must not outlive the InfoPlist.
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<std::string> InfoPlist::string(const std::string& key) const
{
    const PropertyValue* found = value(key);
    const std::string* text = found ? found->string() : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

std::optional<bool> InfoPlist::boolean(const std::string& key) const
{
    const PropertyValue* found = value(key);
    return found ? found->boolean() : std::nullopt;
}

std::optional<std::int64_t> InfoPlist::integer(const std::string& key) const
{
    const PropertyValue* found = value(key);
    return found ? found->integer() : std::nullopt;
}

std::optional<std::vector<std::string>> InfoPlist::stringArray(const std::string& key) const
{
    const PropertyValue* found = value(key);
    const PropertyArray* array = found ? found->array() : nullptr;
    if (!array)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const PropertyValue& element : *array) {
        // One element that is not a string rejects the whole array: ["a",1] gives nullopt. An
        // empty array gives an empty vector, which differs from a missing key.
        if (!element.string())
            return std::nullopt;
        texts.push_back(*element.string());
    }
    return texts;
}

std::optional<PropertyDictionary> InfoPlist::dictionary(const std::string& key) const
{
    const PropertyValue* found = value(key);
    const PropertyDictionary* entries = found ? found->dictionary() : nullptr;
    // The caller gets a copy of the nested dictionary, independent of this object's lifetime.
    return entries ? std::optional(*entries) : std::nullopt;
}

} // namespace platform
