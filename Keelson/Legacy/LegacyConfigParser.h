#pragma once

// The XML settings file of the legacy plugin-compatibility layer (config.xml in the
// app package). Of the document only its settings are kept:
//   <preference name="DisableDeploy" value="true"/>
// anywhere in the document, names lower-cased (ASCII), the last of a name winning.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

class LegacyConfigParser {
public:
    // Parsed instead of a missing file: a widget that allows access to every origin.
    static constexpr std::string_view builtInDocument =
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        R"(<widget xmlns="http://www.w3.org/ns/widgets" version="1.0.0"><access origin="*"/></widget>)";

    // Each parse replaces the settings. A malformed document keeps the settings
    // read before the fault and answers false, with the reason in error().
    bool parseFile(const std::filesystem::path& file);
    bool parseDocument(std::string_view document);

    const std::map<std::string, std::string>& settings() const { return settings_; }
    // The setting of that name, matched without regard to ASCII letter case.
    std::optional<std::string> setting(std::string_view name) const;
    // True when the setting holds a text whose boolean reading is true.
    bool booleanSetting(std::string_view name) const;
    const std::string& error() const { return error_; }

private:
    std::map<std::string, std::string> settings_;
    std::string error_;
};

// The boolean reading of a text, as the phone platform's text types give it: after
// leading white space and an optional sign and zeros, "Y", "y", "T", "t" or a digit
// 1-9 reads true; anything else false. So "yes", "True", "1" and "007" are true;
// "no", "false", "0" and "" are false.
bool textBooleanValue(std::string_view text);

} // namespace keelson
