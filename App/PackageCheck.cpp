/*
 * Goes through the files of an app package one after another and gathers what it finds as text
 * lines in one shared list, which packageProblems returns. A file that is missing or cannot be
 * read ends only its own check, so a single run still reports on the others. Within a file the
 * checks go from the outside in: is it there, can it be read, does it parse, do the values have
 * the right types, and do the names in them fit the classes and settings of this build. Each stage
 * relies on the one before, hence the early returns.
 */
#include "App/PackageCheck.h"

#include "App/ConfigurationSettings.h"
#include "Keelson/Instance/KeyPath.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/ApplicationId.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/ViewController.h"
#include "Platform/Store/FileContents.h"

#include <algorithm>
#include <system_error>

namespace app {

namespace fs = std::filesystem;
using keelson::JSObject;
using keelson::JSValue;

namespace {

using Problems = std::vector<std::string>;

// A file that fails to load or parse gives exactly one line, since nothing further can be said
// about its keys. Once it has parsed, the checks no longer return early, so several wrong keys are
// reported together.
void checkInfoPlist(const fs::path& file, Problems& problems)
{
    // With an error code passed in, exists answers false instead of throwing, so a path that
    // cannot be looked up is reported as missing too.
    std::error_code missing;
    if (!fs::exists(file, missing)) {
        problems.push_back(file.string() + " is missing: it names the app's id, versions and root view controller");
        return;
    }
    auto contents = platform::readWholeFile(file);
    if (!contents) {
        problems.push_back(file.string() + ": " + contents.error().message);
        return;
    }
    std::string error;
    auto entries = platform::InfoPlist::parse(*contents, error);
    if (!entries) {
        problems.push_back(file.string() + " is no property list: " + error);
        return;
    }
    const platform::InfoPlist info(std::move(*entries));
    namespace key = platform::InfoPlistKey;
    // A key is at fault only when value() finds it and the typed reader gives nothing. An absent
    // key passes without a line, here and in the two checks after the loop.
    for (const std::string* textKey :
         {&key::bundleIdentifier, &key::bundleName, &key::bundleVersion, &key::shortVersion, &key::debug,
          &key::statusBarStyle, &key::rootViewControllerClass})
        if (info.value(*textKey) && !info.string(*textKey))
            problems.push_back(file.string() + ": " + *textKey + " must be a text");
    if (info.value(key::statusBarHidden) && !info.boolean(key::statusBarHidden))
        problems.push_back(file.string() + ": " + key::statusBarHidden + " must be true or false");
    if (info.value(key::supportedOrientations) && !info.stringArray(key::supportedOrientations))
        problems.push_back(file.string() + ": " + key::supportedOrientations + " must be a list of texts");
    // Runs only when a text was read, so an id of the wrong type gets the line from the loop above
    // and not a second one about its form.
    if (auto id = info.string(key::bundleIdentifier); id && !platform::isValidApplicationId(*id))
        problems.push_back(file.string() + ": " + key::bundleIdentifier + " \"" + *id +
                           "\" is no valid application id (dotted names of letters, digits, _ and -)");
    // The class is looked up by name in the registry, and only when the key holds a text. A
    // package that names no root class passes.
    if (auto root = info.string(key::rootViewControllerClass);
        root && !platform::ClassRegistry<platform::ViewController>::shared().contains(*root))
        problems.push_back(file.string() + ": " + key::rootViewControllerClass + " names \"" + *root +
                           "\", a view-controller class this build does not have");
}

// Checks the kind of each setting that is present; an absent one is fine. The text in where goes
// directly in front of the key path, so it must bring its own separator: ": " after the file for
// the runtime settings, or "plugins.<section>." for a plugin's.
void checkSettings(const JSObject& object, std::span<const Setting> settings, const std::string& where,
                   Problems& problems)
{
    for (const Setting& setting : settings) {
        const JSValue* value = keelson::valueAtKeyPath(object, setting.keyPath);
        if (value && !isOfKind(*value, setting.kind))
            problems.push_back(where + std::string(setting.keyPath) + " must be " +
                               std::string(kindName(setting.kind)));
    }
}

// A key the plugin does not read is most often a misspelt one it would have.
void checkSectionKeys(const JSObject& section, const PluginSection& plugin, const std::string& where,
                      Problems& problems)
{
    // Only the section's own keys are compared, by their whole name, and their values are left to
    // checkSettings. A key can therefore get a line here but none there, as it belongs to no
    // setting whose kind could be tested.
    for (const auto& [name, value] : section) {
        bool known = std::ranges::any_of(plugin.settings, [&](const Setting& s) { return s.keyPath == name; });
        if (!known)
            problems.push_back(where + name + " is no setting of " + std::string(plugin.sectionName));
    }
}

// Compares three things: the class names the configuration lists, the plugin classes registered in
// this build, and the plugin sections the app knows. The list is read first because the section
// checks below need it.
void checkPlugins(const JSObject& config, const fs::path& file, Problems& problems)
{
    // Elements that are not texts are skipped. Without a packageClassList the vector stays empty,
    // and then every section present for a plugin that is not built in is reported as not listed.
    std::vector<std::string> listed;
    if (const auto* list = keelson::valueAtKeyPath<keelson::JSArray>(config, "packageClassList"))
        for (const JSValue& element : *list)
            if (const auto* name = element.as<std::string>())
                listed.push_back(*name);
    for (const std::string& className : listed)
        if (!platform::ClassRegistry<keelson::KELPlugin>::shared().contains(className))
            problems.push_back(file.string() + ": packageClassList names \"" + className +
                               "\", a plugin class this build does not have");

    // The "plugins" object is optional: without it there are no sections to check.
    const auto* plugins = keelson::valueAtKeyPath<JSObject>(config, "plugins");
    if (!plugins)
        return;
    // The walk goes over the sections the app knows, not over those in the file, because only a
    // known section has a class name and settings to compare with.
    for (const PluginSection& plugin : pluginSections()) {
        const JSValue* value = plugins->find(plugin.sectionName);
        if (!value)
            continue;
        const std::string where = file.string() + ": plugins." + std::string(plugin.sectionName) + ".";
        const auto* section = value->as<JSObject>();
        if (!section) {
            problems.push_back(file.string() + ": plugins." + std::string(plugin.sectionName) + " must be an object");
            continue;
        }
        // A built-in plugin needs no entry in the list. For the others a section without an entry
        // has no effect, so this one line replaces the checks of its settings. For example, three
        // misspelt keys in the section of an unlisted plugin give one line, not four.
        if (!plugin.builtIn && std::ranges::find(listed, plugin.className) == listed.end()) {
            problems.push_back(file.string() + ": plugins." + std::string(plugin.sectionName) +
                               " is set, but packageClassList does not list " + std::string(plugin.className) +
                               ", so the plugin never runs");
            continue;
        }
        checkSettings(*section, plugin.settings, where, problems);
        checkSectionKeys(*section, plugin, where, problems);
    }
}

// Follows the same stages as checkInfoPlist, with one more: the text must be JSON and its top
// value an object.
void checkConfiguration(const fs::path& file, Problems& problems)
{
    std::error_code error;
    if (!fs::exists(file, error)) {
        problems.push_back(file.string() + " is missing: the app would run on the defaults, with its live updater off");
        return;
    }
    auto contents = platform::readWholeFile(file);
    if (!contents) {
        problems.push_back(file.string() + ": " + contents.error().message);
        return;
    }
    auto parsed = keelson::parseJSON(*contents);
    if (!parsed) {
        problems.push_back(file.string() + " is no valid JSON (at byte " + std::to_string(parsed.error().offset) +
                           ": " + parsed.error().message + ")");
        return;
    }
    // Valid JSON may also be a list or a bare number at the top. Key paths start from an object,
    // so anything else ends the check here.
    const auto* config = parsed->as<JSObject>();
    if (!config) {
        problems.push_back(file.string() + " holds no JSON object");
        return;
    }
    checkSettings(*config, runtimeSettings(), file.string() + ": ", problems);
    checkPlugins(*config, file, problems);
}

// Returns after a missing folder, so that index.html is not reported as a second problem with the
// same cause.
void checkWebFolder(const fs::path& folder, Problems& problems)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        problems.push_back(folder.string() + " is missing: the web folder holds the game");
        return;
    }
    // Asks for a regular file, so a folder of that name counts as missing.
    if (!fs::is_regular_file(folder / "index.html", error))
        problems.push_back((folder / "index.html").string() + " is missing: the game's start page");
}

} // namespace

// The order of the calls is the order of the lines in the report. Each check only appends to the
// list, so an empty result means that none of them found anything.
std::vector<std::string> packageProblems(const platform::AppPackage& package)
{
    Problems problems;
    const fs::path& resources = package.resourcesPath();
    checkInfoPlist(resources / "Info.json", problems);
    checkConfiguration(resources / "keelson.config.json", problems);
    checkWebFolder(resources / "public", problems);
    std::error_code error;
    if (!fs::is_regular_file(resources / "native-bridge.js", error))
        problems.push_back((resources / "native-bridge.js").string() +
                           " is missing: without it the page cannot reach the plugins");
    return problems;
}

} // namespace app
