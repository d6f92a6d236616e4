/*
 * Reads a flat JSON file of translations into a sorted map and looks texts up in it, falling back
 * to the key. Problems with the file end in an empty table, so callers have no error to handle.
 */
#include "TidewellKeelsonUpdater/Plugin/LocalizedString.h"

#include "Keelson/JS/JSONText.h"
#include "Platform/App/AppPackage.h"
#include "Platform/Store/FileContents.h"

#include <cerrno>
#include <cstdio>

namespace tidewell {

LocalizationTable LocalizationTable::load(const std::filesystem::path& file)
{
    auto contents = platform::readWholeFile(file);
    if (!contents) {
        // An app that ships no translations is a normal case, so only other read errors are
        // logged.
        if (contents.error().code != ENOENT)
            std::fprintf(stderr, "Translations not read: %s\n", contents.error().message.c_str());
        return {};
    }
    auto parsed = keelson::parseJSON(*contents);
    // Null both for text that does not parse and for valid JSON of another kind, such as an array.
    const keelson::JSObject* object = parsed ? parsed->as<keelson::JSObject>() : nullptr;
    if (!object) {
        std::fprintf(stderr, "Translations not read: %s is not a JSON object\n", file.c_str());
        return {};
    }
    std::map<std::string, std::string, std::less<>> texts;
    for (const auto& [key, value] : *object) {
        if (const std::string* text = value.as<std::string>())
            texts.emplace(key, *text);
    }
    return LocalizationTable(std::move(texts));
}

const LocalizationTable& LocalizationTable::main()
{
    // A static local is initialised once even when threads race here.
    static const LocalizationTable table = [] {
        auto file = platform::AppPackage::main()->pathForResource("Localizable", "json");
        return file ? load(*file) : LocalizationTable();
    }();
    return table;
}

std::string LocalizationTable::text(std::string_view key) const
{
    auto found = texts_.find(key);
    return found == texts_.end() ? std::string(key) : found->second;
}

} // namespace tidewell
