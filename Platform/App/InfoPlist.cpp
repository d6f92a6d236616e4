/*
 * Loads the application property list from a JSON file and answers typed lookups on it. load()
 * reads the bytes, parse() turns them into a dictionary, and a failure in either is printed and
 * leaves an empty list, so launch code sees absent keys instead of an error. The typed reads all
 * go through value() and then ask the entry for the one kind they want.
 */
#include "Platform/App/InfoPlist.h"

#include "Platform/Store/FileContents.h"

#include "Platform/Store/PropertyValueJson.h"

#include <cstdio>

namespace platform {

namespace {

// The file's bytes, or nullopt with the reason in error.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::string& error)
{
    // Keeps the checks from throwing; a path whose status cannot be determined is reported as
    // missing.
    std::error_code status;
    if (!std::filesystem::exists(file, status)) {
        error = "there is no such file";
        return std::nullopt;
    }
    // Turns away folders, pipes and devices before any read is tried; a symbolic link to a regular
    // file passes.
    if (!std::filesystem::is_regular_file(file, status)) {
        error = "it is not a regular file";
        return std::nullopt;
    }
    auto contents = readWholeFile(file);
    if (!contents) {
        error = "reading it failed (" + contents.error().message + ")";
        return std::nullopt;
    }
    return std::move(contents).value();
}

} // namespace

std::optional<PropertyDictionary> InfoPlist::parse(std::string_view json, std::string& error)
{
    auto parsed = propertyValueFromJson(json);
    if (!parsed) {
        error = parsed.error().message;
        return std::nullopt;
    }
    // Valid JSON such as [1, 2] parses but has no keys to look up, so it is refused here.
    if (!parsed->dictionary()) {
        error = "the top level must be an object";
        return std::nullopt;
    }
    return *parsed->dictionary();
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
    // Points into entries_, so it must not outlive this list; the typed reads below return copies
    // instead.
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
        // One element of another kind makes the whole array absent: ["a", 1] gives nullopt, not
        // {"a"}. An empty array gives an empty vector, which callers can tell from a missing key.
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
    return entries ? std::optional(*entries) : std::nullopt;
}

} // namespace platform
