#pragma once

// The application property list: the app package's Resources/Info.json, a JSON
// object whose values are texts, numbers, booleans, arrays and objects (no null),
// read as PropertyValueJson reads JSON (its nesting limit and "$" key rules hold).
// Typed reads answer only for their own kind, so a missing key and a key holding
// the wrong kind both read as absent.

#include "Platform/Store/PropertyValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The keys the app reads.
namespace InfoPlistKey {
inline const std::string bundleIdentifier = "CFBundleIdentifier"; // text, names the data container
inline const std::string bundleName = "CFBundleName"; // text
inline const std::string bundleVersion = "CFBundleVersion"; // text, the build number
inline const std::string shortVersion = "CFBundleShortVersionString"; // text, the marketing version
inline const std::string debug = "KEELSON_DEBUG"; // the text "true" turns debugging on
inline const std::string statusBarHidden = "UIStatusBarHidden"; // boolean
inline const std::string statusBarStyle = "UIStatusBarStyle"; // text
inline const std::string supportedOrientations = "UISupportedInterfaceOrientations"; // array of texts
// Text: the class name, in the view-controller class registry, of the main
// window's root view controller. Stands in for the phone's main interface file.
inline const std::string rootViewControllerClass = "AppRootViewControllerClass";
} // namespace InfoPlistKey

class InfoPlist {
public:
    InfoPlist() = default;
    explicit InfoPlist(PropertyDictionary entries) : entries_(std::move(entries)) {}

    // A missing or invalid file gives an empty list and one line on stderr.
    static InfoPlist load(const std::filesystem::path& file);
    // The entries of a JSON object text, or nullopt with the reason in error.
    static std::optional<PropertyDictionary> parse(std::string_view json, std::string& error);

    const PropertyDictionary& entries() const { return entries_; }
    const PropertyValue* value(const std::string& key) const;

    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    // Absent unless every element is a text.
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    std::optional<PropertyDictionary> dictionary(const std::string& key) const;

private:
    PropertyDictionary entries_;
};

} // namespace platform
