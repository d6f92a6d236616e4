#pragma once

// Texts the application may translate. The app package can ship
// Resources/Localizable.json, one flat JSON object of key → text; a key without a
// translation reads as itself.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tidewell {

class LocalizationTable {
public:
    LocalizationTable() = default;
    explicit LocalizationTable(std::map<std::string, std::string, std::less<>> texts) : texts_(std::move(texts)) {}

    // The table in `file`. A missing file is an empty table; so is one that is not a
    // JSON object (after a line on stderr). Members whose value is not text are skipped.
    static LocalizationTable load(const std::filesystem::path& file);
    // The running app's table, read from its package once, on first use.
    static const LocalizationTable& main();

    // The translation of `key`, or `key` itself.
    std::string text(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

// A text looked up by its key, as the user sees it.
struct LocalizedString {
    explicit LocalizedString(std::string_view key, const LocalizationTable& table = LocalizationTable::main())
        : text(table.text(key))
    {
    }

    std::string text;

    bool operator==(const LocalizedString&) const = default;
};

} // namespace tidewell
