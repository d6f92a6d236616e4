// new-app: makes an app package of a studio's own game from its web folder, outside
// the build tree, so that no build overwrites it and App --package runs it.

#include "Platform/App/ApplicationId.h"
#include "tools/keelson-bundle/BridgeScriptText.h"
#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/PublishFolder.h"
#include "tools/keelson-bundle/UpdaterSection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>

namespace bundletool {

namespace fs = std::filesystem;

// runNewApp indexes positionals 0 and 1 without a check of its own, so the minimum must stay at 2.
// The strings in valueOptions are the ones readOptions looks up; a change to one needs the same
// change there.
const CommandDeclaration newAppDeclaration{
    .name = "new-app",
    .help = R"(usage: keelson-bundle new-app WEB_DIR PACKAGE_DIR --app-id ID --name NAME
                               [--version VERSION] [--build NUMBER] [--icon FILE]
                               [--splash-color #RRGGBB] [--server URL [--public-key PUBLIC.pem]]

Makes the app package of your own game, for App --package PACKAGE_DIR:
PACKAGE_DIR/Resources/ with a copy of WEB_DIR (which holds index.html) as
public/, Info.json (id, display name, version, build, the URL scheme ID), and
keelson.config.json listing every plugin of the runtime, with the runtime's
bridge script beside them. Keep PACKAGE_DIR outside the build folder: a build
never touches it. It must not exist yet, or be empty.
  --app-id ID          reverse-DNS id of the app, e.g. com.studio.game (also its URL scheme)
  --name NAME          the name players see (window, desktop entry)
  --version VERSION    the builtin bundle's version (default 1.0.0)
  --build NUMBER       the native build number that releases' --min-native-build
                       compare with (default 1)
  --icon FILE          a PNG or SVG shown on the splash screen while the game starts
  --splash-color HEX   the splash screen's and first frame's colour (default #FFFFFF, a page's own)
  --server URL         turn on live updates from the update server at URL
  --public-key FILE    the public key (keygen) that checks the server's bundles
)",
    .valueOptions = {"app-id", "name", "version", "build", "icon", "splash-color", "server", "public-key"},
    .flagOptions = {},
    .minimumPositionals = 2,
    .maximumPositionals = 2,
};

namespace {

// Every plugin class the runtime registers: a page may call any of them.
const platform::PropertyArray allPlugins{
    "KeelsonUpdaterPlugin", "SplashScreenPlugin", "AppPlugin",       "DevicePlugin",   "FilesystemPlugin",
    "HapticsPlugin",        "KeyboardPlugin",     "StatusBarPlugin", "SafeAreaPlugin", "AttributionPlugin"};

// The options after checking and with defaults filled in. infoOf and configOf build their files
// from this alone and check nothing again.
struct NewApp {
    std::string appId;
    std::string name;
    std::string version;
    std::string build;
    // Where the user's icon lies now; the name it gets inside the package is chosen in runNewApp.
    std::optional<fs::path> icon;
    std::string splashColor;
    std::optional<std::string> server;
    // The text of the key, not the path given on the command line. It is set only when server is
    // set.
    std::optional<std::string> publicKey;
};

// Checks the options before runNewApp creates anything, so a bad option leaves nothing behind on
// disk. Each failed check ends in a usage error.
NewApp readOptions(const Arguments& arguments)
{
    NewApp app{arguments.required("app-id"),
               arguments.required("name"),
               arguments.value("version").value_or("1.0.0"),
               arguments.value("build").value_or("1"),
               arguments.value("icon"),
               arguments.value("splash-color").value_or("#FFFFFF"),
               std::nullopt,
               std::nullopt};
    // The dot is asked for on top of the general id check, so a single word such as "game" is
    // refused even if it would pass as an id. The id also becomes the URL scheme.
    if (!platform::isValidApplicationId(app.appId) || app.appId.find('.') == std::string::npos)
        usageError("--app-id needs a reverse-DNS id such as com.studio.game, not \"" + app.appId + "\"");
    if (app.name.empty())
        usageError("--name needs the name players see");
    checkVersionName(app.version);
    // One to nine digits, so the number always fits a 32-bit integer: "0" and "120" pass, while
    // "", "-1", "1.2" and ten digits do not.
    if (!std::regex_match(app.build, std::regex("[0-9]{1,9}")))
        usageError("--build needs a whole number, not \"" + app.build + "\"");
    // regex_match has to cover the whole text, so the short form "#FFF" is refused, and so is a
    // colour without its "#". Eight digits, as in "#FFFFFF80", carry an alpha value.
    if (!std::regex_match(app.splashColor, std::regex("#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?")))
        usageError("--splash-color needs #RRGGBB or #RRGGBBAA, not \"" + app.splashColor + "\"");
    if (app.icon && !fs::is_regular_file(*app.icon))
        usageError("--icon " + app.icon->string() + " is no file");
    if (auto server = arguments.value("server"))
        app.server = updateServerBase(*server);
    if (auto key = arguments.value("public-key")) {
        // The key is only passed on in configOf together with a server, so without one it would be
        // dropped silently.
        if (!app.server)
            usageError("--public-key goes with --server");
        app.publicKey = publicKeyText(*key);
    }
    return app;
}

// Info.json takes the id twice, as bundle identifier and as the one URL scheme, and the name
// twice, as short and as display name. CFBundleVersion is the build number and
// CFBundleShortVersionString the version, both as strings.
platform::PropertyDictionary infoOf(const NewApp& app)
{
    return {{"CFBundleIdentifier", app.appId},
            {"CFBundleName", app.name},
            {"CFBundleDisplayName", app.name},
            {"CFBundleVersion", app.build},
            {"CFBundleShortVersionString", app.version},
            {"CFBundleURLTypes",
             platform::PropertyArray{
                 platform::PropertyDictionary{{"CFBundleURLSchemes", platform::PropertyArray{app.appId}}}}},
            {"KEELSON_DEBUG", "false"},
            {"AppRootViewControllerClass", "AppBridgeViewController"}};
}

// iconFile is the icon's name inside Resources, not the path the user gave; without an icon the
// splash section holds just its colour.
platform::PropertyDictionary configOf(const NewApp& app, const std::optional<std::string>& iconFile)
{
    platform::PropertyDictionary splash{{"backgroundColor", app.splashColor}};
    if (iconFile)
        splash.emplace("image", *iconFile);
    // The ready watchdog: a bundle whose page never calls notifyAppReady is rolled
    // back after this long.
    platform::PropertyDictionary updater{{"autoUpdate", false}, {"appReadyTimeout", 10000}};
    // Without a server the updater section keeps only the two members above. The updater plugin
    // stays in the class list either way.
    if (app.server)
        pointUpdaterAt(updater, *app.server, app.publicKey, std::nullopt);
    // "debug" logs each bridge call only when Info.json's KEELSON_DEBUG asks.
    return {{"appId", app.appId},
            {"appName", app.name},
            {"webDir", "public"},
            {"loggingBehavior", "debug"},
            {"packageClassList", allPlugins},
            {"plugins", platform::PropertyDictionary{{"SplashScreen", splash}, {"KeelsonUpdater", updater}}}};
}

// A folder beside the package's, moved into its place once whole.
fs::path stagingFolderBeside(const fs::path& package)
{
    // For a package /games/demo the pattern is /games/.demo.new-XXXXXX. Sharing the parent folder
    // keeps the later rename within one directory, where it needs no copying.
    std::string pattern = (package.parent_path() / ("." + package.filename().string() + ".new-XXXXXX")).string();
    // mkdtemp creates the folder and overwrites the six X in pattern itself, so the string
    // returned below is the real name.
    if (!::mkdtemp(pattern.data()))
        inputOutputError("cannot make a folder beside " + package.string() + ": " + std::strerror(errno));
    return pattern;
}

} // namespace

// Builds the whole package in a staging folder and renames it to its final path as the last step.
// The options, the start page and the target are checked before the first change on disk.
ExitStatus runNewApp(const Arguments& arguments)
{
    const fs::path web = arguments.positionals()[0];
    // Made absolute so that parent_path() is not empty for a bare name such as "demo", and so that
    // the closing message works from any folder.
    const fs::path package = fs::absolute(arguments.positionals()[1]).lexically_normal();
    const NewApp app = readOptions(arguments);
    if (!fs::is_regular_file(web / "index.html"))
        usageError(web.string() + " holds no index.html: WEB_DIR is the folder of the game's start page");
    std::error_code error;
    // An empty folder is accepted because a POSIX rename may replace an empty directory with
    // another one. A file, or a folder with anything in it, is refused.
    if (fs::exists(package, error) && !(fs::is_directory(package, error) && fs::is_empty(package, error)))
        usageError(package.string() + " already exists: new-app makes a package in a new or empty folder");
    // The error is not looked at here: if the parent is still missing, mkdtemp fails next and
    // reports it.
    fs::create_directories(package.parent_path(), error);

    const fs::path staging = stagingFolderBeside(package);
    try {
        const fs::path resources = staging / "Resources";
        fs::create_directories(resources);
        // Copies what is inside the web folder, not the folder itself, so index.html ends up
        // directly in public/, the webDir named by configOf.
        fs::copy(web, resources / "public", fs::copy_options::recursive);
        std::optional<std::string> iconFile;
        if (app.icon) {
            // Only the extension of the user's file survives: art/Logo.PNG becomes icon.PNG. The
            // name has to be settled before configOf runs, as the config refers to it.
            iconFile = "icon" + app.icon->extension().string();
            fs::copy_file(*app.icon, resources / *iconFile);
        }
        writeJsonFile(resources / "Info.json", infoOf(app));
        writeJsonFile(resources / "keelson.config.json", configOf(app, iconFile));
        std::ofstream(resources / "native-bridge.js", std::ios::binary) << bridgeScriptText();
        // Has to stay after every write into the staging folder. Until here nothing has been put
        // at the package's own path.
        fs::rename(staging, package);
    } catch (const fs::filesystem_error& failure) {
        // The error_code overload does not throw a filesystem_error, so a failed cleanup cannot
        // hide the failure that is reported next.
        fs::remove_all(staging, error);
        inputOutputError(failure.what());
    }
    std::cout << "app package " << package.string() << ": run it with App --package " << package.string() << "\n";
    return ExitStatus::ok;
}

} // namespace bundletool
