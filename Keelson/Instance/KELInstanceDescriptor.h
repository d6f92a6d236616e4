#pragma once

// The mutable description of one runtime instance: defaults, then the values of
// keelson.config.json and the legacy layer's config.xml, then normalised. The
// immutable KELInstanceConfiguration is built from it.

#include "Keelson/JS/JSValue.h"
#include "Keelson/Legacy/LegacyConfigParser.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Color.h"
#include "Platform/Net/Url.h"
#include "Platform/Web/ContentInsetAdjustment.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

enum class InstanceType { defaultInstance = 0, atLocation = 1 };

// Bits of KELInstanceDescriptor::warnings.
namespace InstanceWarning {
inline constexpr unsigned appDirectoryMissing = 1; // no application directory, or none given
inline constexpr unsigned configFileMissing = 2; // no configuration file, or a directory there
inline constexpr unsigned configFileInvalid = 4; // the file could not be read or is no JSON
inline constexpr unsigned legacyFileMissing = 8; // no config.xml; the built-in document stood in
} // namespace InstanceWarning

// Bits of KELInstanceDescriptor::loggingBehavior.
namespace LoggingBehavior {
inline constexpr unsigned none = 1;
inline constexpr unsigned debug = 2; // log only in debug builds
inline constexpr unsigned production = 4; // log always
} // namespace LoggingBehavior

class KELInstanceDescriptor {
public:
    // The app package's instance: its "public" folder, keelson.config.json and
    // config.xml. Without an argument, the running app's package.
    static std::shared_ptr<KELInstanceDescriptor> makeDefault();
    static std::shared_ptr<KELInstanceDescriptor> makeDefault(const platform::AppPackage& package);

    // An instance at a given web folder with given files, each optional. A missing
    // location falls back to the package's "public" folder (with warning bit 1).
    static std::shared_ptr<KELInstanceDescriptor> makeAtLocation(std::optional<platform::Url> location,
                                                                 std::optional<platform::Url> configFile,
                                                                 std::optional<platform::Url> legacyFile);
    static std::shared_ptr<KELInstanceDescriptor> makeAtLocation(std::optional<platform::Url> location,
                                                                 std::optional<platform::Url> configFile,
                                                                 std::optional<platform::Url> legacyFile,
                                                                 const platform::AppPackage& package);

    std::optional<std::string> appendedUserAgentString;
    std::optional<std::string> overridenUserAgentString;
    std::optional<platform::Color> backgroundColor;
    std::vector<std::string> allowedNavigationHostnames;
    std::optional<std::string> urlScheme = "keelson";
    std::optional<std::string> errorPath;
    std::optional<std::string> urlHostname = "localhost";
    std::optional<std::string> serverURL;
    JSObject pluginConfigurations;
    unsigned loggingBehavior = LoggingBehavior::debug;
    bool scrollingEnabled = true;
    bool zoomingEnabled = false;
    bool allowLinkPreviews = true;
    bool handleApplicationNotifications = true;
    bool isWebDebuggable = false;
    bool hasInitialFocus = true;
    platform::ContentInsetAdjustment contentInsetAdjustmentBehavior = platform::ContentInsetAdjustment::never;
    platform::Url appLocation; // a file URL
    std::optional<std::string> appStartPath;
    bool limitsNavigationsToAppBoundDomains = false;
    std::optional<std::string> preferredContentMode;
    // Handed on to the bridge once the configuration is built.
    std::shared_ptr<LegacyConfigParser> legacyParser = std::make_shared<LegacyConfigParser>();
    unsigned warnings = 0;
    // The whole configuration file, when it held an object.
    JSObject legacyConfig;

    InstanceType instanceType() const { return instanceType_; }

    // True when config.xml's "DisableDeploy" setting reads as true.
    bool deployDisabled() const;

    // Puts the scheme, host, server URL and start path into usable form: a scheme
    // the web view serves itself or no valid scheme name becomes "keelson", a
    // missing host "localhost", an unparsable server URL none, and a start path of
    // white space only none.
    void normalize();

    // Prints the warnings, one line each: a missing application folder for every
    // instance, the missing or broken files only for the default instance. The
    // missing folder and the missing or broken keelson.config.json go to standard
    // error even with logging off; the missing legacy file goes through KELLog.
    void logWarnings() const;

private:
    KELInstanceDescriptor(InstanceType type, platform::Url location);
    static std::shared_ptr<KELInstanceDescriptor> make(InstanceType type, std::optional<platform::Url> location,
                                                       const std::optional<platform::Url>& configFile,
                                                       const std::optional<platform::Url>& legacyFile,
                                                       const platform::AppPackage& package);
    void checkAppLocation();
    std::optional<JSObject> readConfigFile(const std::optional<platform::Url>& configFile);
    void readLegacyFile(const std::optional<platform::Url>& legacyFile);
    void applyConfiguration(const JSObject& configuration, const platform::InfoPlist& infoPlist);

    InstanceType instanceType_;
};

} // namespace keelson
