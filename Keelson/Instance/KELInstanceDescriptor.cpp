/*
 * Collects an instance's settings from its web folder, a JSON configuration file and a legacy XML
 * file. Reading problems are recorded as warning bits and do not stop the work, so the caller
 * still gets a descriptor with defaults where nothing was read. A JSON value replaces a default
 * only when it has the expected kind. The fields stay open to changes until normalize() mends the
 * ones the configuration depends on, and logWarnings() reports the recorded bits separately, once
 * logging has been set up.
 */
#include "Keelson/Instance/KELInstanceDescriptor.h"

#include "Keelson/Instance/KeyPath.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Log/KELLog.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Web/WebViewSchemes.h"

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <variant>

namespace keelson {

namespace fs = std::filesystem;
using platform::Url;

namespace {

// A relative path is resolved against the working directory now, so a later change of directory
// does not move the URL's target.
platform::Url absoluteFileUrl(const fs::path& path) { return Url::fileUrl(fs::absolute(path)); }

// One line on standard error, in one write so lines of several threads never mix.
void printConfigurationError(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The local path of a URL that names an existing file other than a directory.
std::optional<fs::path> existingFile(const std::optional<Url>& url)
{
    if (!url || !url->isFileUrl())
        return std::nullopt;
    // The error_code overloads report failures without throwing. A path whose existence cannot be
    // determined counts as missing.
    fs::path path = url->filePath();
    std::error_code error;
    if (!fs::exists(path, error) || fs::is_directory(path, error))
        return std::nullopt;
    return path;
}

// The value of kind T at the first of the key paths that holds one: a key and
// then its fallback key.
template <typename T>
const T* firstOfKind(const JSObject& object, std::initializer_list<std::string_view> keyPaths)
{
    // A value of the wrong kind does not end the search. With "ios.zoomEnabled" set to "yes" and
    // "zoomEnabled" set to true, a search for a boolean skips the text and finds true. The pointer
    // refers into the object and is valid only as long as that is.
    for (std::string_view keyPath : keyPaths)
        if (const T* value = valueAtKeyPath<T>(object, keyPath))
            return value;
    return nullptr;
}

void readText(std::optional<std::string>& field, const JSObject& object,
              std::initializer_list<std::string_view> keyPaths)
{
    // The field keeps its earlier value when no path holds a text, which is how defaults survive a
    // partial configuration.
    if (const auto* text = firstOfKind<std::string>(object, keyPaths))
        field = *text;
}

void readBoolean(bool& field, const JSObject& object, std::initializer_list<std::string_view> keyPaths)
{
    // The test is on the pointer, not the flag, so false counts as a found value: false at the
    // first path wins over true at the fallback.
    if (const bool* flag = firstOfKind<bool>(object, keyPaths))
        field = *flag;
}

// A list whose elements are all texts; anything else is no list of texts.
std::optional<std::vector<std::string>> textList(const JSObject& object, std::string_view keyPath)
{
    // One element of another kind rejects the whole list, so ["a", 5] gives nothing and the caller
    // keeps its old list. An empty array is a valid list and replaces the old one with no entries.
    const auto* array = valueAtKeyPath<JSArray>(object, keyPath);
    if (!array)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const JSValue& element : *array) {
        const auto* text = element.as<std::string>();
        if (!text)
            return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

// The value of the exact name in the table, else `current`.
template <typename T>
T namedValue(std::string_view name, std::initializer_list<std::pair<std::string_view, T>> table, T current)
{
    // The comparison respects letter case; a caller that wants to ignore it lower-cases the name
    // first. An unknown name leaves the setting as it was.
    for (const auto& [candidate, value] : table)
        if (candidate == name)
            return value;
    return current;
}

// ^[a-z][a-z0-9.+-]*$, letters of either case.
bool isSchemeName(std::string_view scheme)
{
    // The empty test comes first because front() needs a character and substr(1) would throw on an
    // empty view. "my-app" passes, while "1app" fails on its first character.
    if (scheme.empty() || !platform::isAsciiLetter(scheme.front()))
        return false;
    for (char c : scheme.substr(1))
        if (!platform::isAsciiAlphanumeric(c) && c != '.' && c != '+' && c != '-')
            return false;
    return true;
}

} // namespace

KELInstanceDescriptor::KELInstanceDescriptor(InstanceType type, Url location)
    : appLocation(std::move(location)), instanceType_(type)
{
}

std::shared_ptr<KELInstanceDescriptor> KELInstanceDescriptor::makeDefault()
{
    return makeDefault(*platform::AppPackage::main());
}

std::shared_ptr<KELInstanceDescriptor> KELInstanceDescriptor::makeDefault(const platform::AppPackage& package)
{
    // A resource the package lacks becomes an empty optional, which make() later records as a
    // warning.
    auto resourceUrl = [&](std::string_view name, std::string_view extension) -> std::optional<Url> {
        auto path = package.pathForResource(name, extension);
        return path ? std::optional<Url>(absoluteFileUrl(*path)) : std::nullopt;
    };
    return make(InstanceType::defaultInstance, resourceUrl("public", ""), resourceUrl("keelson.config", "json"),
                resourceUrl("config", "xml"), package);
}

std::shared_ptr<KELInstanceDescriptor> KELInstanceDescriptor::makeAtLocation(std::optional<Url> location,
                                                                             std::optional<Url> configFile,
                                                                             std::optional<Url> legacyFile)
{
    return makeAtLocation(std::move(location), std::move(configFile), std::move(legacyFile),
                          *platform::AppPackage::main());
}

std::shared_ptr<KELInstanceDescriptor> KELInstanceDescriptor::makeAtLocation(std::optional<Url> location,
                                                                             std::optional<Url> configFile,
                                                                             std::optional<Url> legacyFile,
                                                                             const platform::AppPackage& package)
{
    return make(InstanceType::atLocation, std::move(location), configFile, legacyFile, package);
}

std::shared_ptr<KELInstanceDescriptor> KELInstanceDescriptor::make(InstanceType type, std::optional<Url> location,
                                                                   const std::optional<Url>& configFile,
                                                                   const std::optional<Url>& legacyFile,
                                                                   const platform::AppPackage& package)
{
    // Without a location the descriptor still gets the path where the package's web folder would
    // be, so appLocation is a file URL that the error message can name. The warning is then set
    // without looking at the disk.
    bool locationGiven = location.has_value();
    std::shared_ptr<KELInstanceDescriptor> descriptor(new KELInstanceDescriptor(
        type, locationGiven ? std::move(*location) : absoluteFileUrl(package.resourcesPath() / "public")));
    if (locationGiven)
        descriptor->checkAppLocation();
    else
        descriptor->warnings |= InstanceWarning::appDirectoryMissing;

    std::optional<JSObject> configuration = descriptor->readConfigFile(configFile);
    // Read whether or not the JSON file was usable, since deployDisabled() takes its answer from
    // this parser.
    descriptor->readLegacyFile(legacyFile);
    // Skipped when there is no configuration object. The fallback to the property list's debug
    // entry for isWebDebuggable lives in that call, so it is skipped as well.
    if (configuration)
        descriptor->applyConfiguration(*configuration, package.infoPlist());
    return descriptor;
}

void KELInstanceDescriptor::checkAppLocation()
{
    // A failed query makes is_directory return false, so an unreadable location is flagged like a
    // missing one, and so is a URL that is not a file URL.
    std::error_code error;
    if (!appLocation.isFileUrl() || !fs::is_directory(appLocation.filePath(), error))
        warnings |= InstanceWarning::appDirectoryMissing;
}

std::optional<JSObject> KELInstanceDescriptor::readConfigFile(const std::optional<Url>& configFile)
{
    // Missing and invalid are separate bits because logWarnings words them differently. A
    // directory at this path counts as missing; a file that cannot be read or parsed counts as
    // invalid.
    std::optional<fs::path> file = existingFile(configFile);
    if (!file) {
        warnings |= InstanceWarning::configFileMissing;
        return std::nullopt;
    }
    auto contents = platform::readWholeFile(*file);
    if (!contents) {
        warnings |= InstanceWarning::configFileInvalid;
        return std::nullopt;
    }
    auto parsed = parseJSON(*contents);
    if (!parsed) {
        warnings |= InstanceWarning::configFileInvalid;
        return std::nullopt;
    }
    // Valid JSON of another kind (an array, say) is no configuration, and no fault.
    if (auto* object = parsed->as<JSObject>())
        return std::move(*object);
    return std::nullopt;
}

void KELInstanceDescriptor::readLegacyFile(const std::optional<Url>& legacyFile)
{
    // A file that exists goes to the parser, and nothing it reports is recorded here. When there
    // is none, the built-in document takes its place, so the parser has been given a document on
    // either path.
    if (std::optional<fs::path> file = existingFile(legacyFile)) {
        legacyParser->parseFile(*file);
        return;
    }
    warnings |= InstanceWarning::legacyFileMissing;
    legacyParser->parseDocument(LegacyConfigParser::builtInDocument);
}

void KELInstanceDescriptor::applyConfiguration(const JSObject& configuration, const platform::InfoPlist& infoPlist)
{
    const JSObject& c = configuration;
    // The whole tree is kept as well as the fields read below, so getValue and getString can reach
    // keys this method does not know.
    legacyConfig = configuration;

    // Where two paths are listed, the platform-specific one comes first and wins over the general
    // one.
    readText(appendedUserAgentString, c, {"ios.appendUserAgent", "appendUserAgent"});
    readText(overridenUserAgentString, c, {"ios.overrideUserAgent", "overrideUserAgent"});
    if (const auto* text = firstOfKind<std::string>(c, {"ios.backgroundColor", "backgroundColor"}))
        backgroundColor = platform::Color::fromHexText(*text);
    // A usable list replaces the earlier host names as a whole; the two are not merged.
    if (auto hostnames = textList(c, "server.allowNavigation"))
        allowedNavigationHostnames = std::move(*hostnames);
    // Schemes ignore letter case, so "MyApp" is stored as "myapp". Whether the name can be used at
    // all is decided in normalize().
    if (const auto* scheme = valueAtKeyPath<std::string>(c, "server.iosScheme"))
        urlScheme = platform::asciiLowercase(*scheme);
    readText(urlHostname, c, {"server.hostname"});
    // Stored as plain text without parsing; normalize() later drops it when it forms no URL.
    readText(serverURL, c, {"server.url"});
    readText(errorPath, c, {"server.errorPath"});
    // These names must match in letter case: "Never" is unknown and keeps the present behaviour.
    if (const auto* name = valueAtKeyPath<std::string>(c, "ios.contentInset")) {
        using Inset = platform::ContentInsetAdjustment;
        contentInsetAdjustmentBehavior = namedValue<Inset>(*name,
                                                           {{"automatic", Inset::automatic},
                                                            {"scrollableAxes", Inset::scrollableAxes},
                                                            {"never", Inset::never},
                                                            {"always", Inset::always}},
                                                           contentInsetAdjustmentBehavior);
    }
    readBoolean(allowLinkPreviews, c, {"ios.allowsLinkPreview"});
    readBoolean(scrollingEnabled, c, {"ios.scrollEnabled"});
    readBoolean(zoomingEnabled, c, {"ios.zoomEnabled", "zoomEnabled"});
    if (const auto* plugins = valueAtKeyPath<JSObject>(c, "plugins"))
        pluginConfigurations = *plugins;
    // Lower-cased before the lookup, so unlike the inset names "Debug" and "debug" mean the same.
    // An unknown name keeps the present behaviour.
    if (const auto* name = firstOfKind<std::string>(c, {"ios.loggingBehavior", "loggingBehavior"}))
        loggingBehavior = namedValue<unsigned>(platform::asciiLowercase(*name),
                                               {{"none", LoggingBehavior::none},
                                                {"debug", LoggingBehavior::debug},
                                                {"production", LoggingBehavior::production}},
                                               loggingBehavior);
    readBoolean(limitsNavigationsToAppBoundDomains, c, {"ios.limitsNavigationsToAppBoundDomains"});
    readText(preferredContentMode, c, {"ios.preferredContentMode"});
    readBoolean(handleApplicationNotifications, c, {"ios.handleApplicationNotifications"});
    // An explicit setting wins in both directions, so false keeps web debugging off even in a
    // debug build. The property list is consulted only when the setting is absent or not a
    // boolean.
    if (const bool* debuggable = valueAtKeyPath<bool>(c, "ios.webContentsDebuggingEnabled"))
        isWebDebuggable = *debuggable;
    else if (infoPlist.string(platform::InfoPlistKey::debug) == "true")
        isWebDebuggable = true;
    readBoolean(hasInitialFocus, c, {"ios.initialFocus", "initialFocus"});
    readText(appStartPath, c, {"server.appStartPath"});
}

bool KELInstanceDescriptor::deployDisabled() const
{
    // Without a parser, deploying counts as enabled. Otherwise the answer comes from config.xml
    // or, when that was missing, from the built-in document.
    return legacyParser && legacyParser->booleanSetting("DisableDeploy");
}

void KELInstanceDescriptor::normalize()
{
    // A scheme the web view already handles cannot be served by the asset handler, so it gives way
    // to the default, as does a malformed one such as "1app". Calling normalize() again changes
    // nothing further.
    if (!urlScheme || platform::webViewHandlesScheme(*urlScheme) || !isSchemeName(*urlScheme))
        urlScheme = "keelson";
    // Only an absent host is filled in; one that is present but forms no URL is dealt with when
    // the local URL is made.
    if (!urlHostname)
        urlHostname = "localhost";
    // The configuration dereferences the parsed URL without a check. Dropping text that does not
    // parse makes it use the local URL instead.
    if (serverURL && !Url::parse(*serverURL))
        serverURL.reset();
    // A blank path such as "  " would be appended to the folder and server URLs as a component. A
    // path with other characters is kept as it is, surrounding spaces included.
    if (appStartPath && platform::trimWhitespaceAndNewlines(*appStartPath).empty())
        appStartPath.reset();
    // pluginConfigurations and legacyConfig are JSObjects by type: nothing to mend.
}

void KELInstanceDescriptor::logWarnings() const
{
    // A package without its configuration runs on defaults with the updater off; a
    // release build logs nothing, so these lines go to standard error whatever the
    // logging says.
    if (warnings & InstanceWarning::appDirectoryMissing) {
        std::string quotedLocation = "\"" + appLocation.absoluteString() + "\"";
        printConfigurationError("⚡️  ERROR: Unable to find application directory at: " + quotedLocation);
    }
    // An instance at a given location may do without configuration files, so only its missing
    // folder is reported.
    if (instanceType_ != InstanceType::defaultInstance)
        return;
    if (warnings & InstanceWarning::configFileMissing)
        printConfigurationError("Unable to find keelson.config.json, make sure it exists in the app package's "
                                "Resources/ folder (App --check --package DIR checks a package).");
    if (warnings & InstanceWarning::configFileInvalid)
        printConfigurationError("Unable to parse keelson.config.json. Make sure it's valid JSON.");
    // Unlike the lines above, this one goes through KELLog and appears only when logging is on.
    if (warnings & InstanceWarning::legacyFileMissing)
        KELLog::print({"Unable to find config.xml, make sure it exists."});
}

} // namespace keelson
