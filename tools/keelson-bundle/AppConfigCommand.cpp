// app-config: points an app package's live updater at an update server, so a studio
// (or the run command's live update) can try a server without editing JSON by hand.

#include "Platform/App/PackageFolders.h"
#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/PublishFolder.h"
#include "tools/keelson-bundle/UpdaterSection.h"

#include <iostream>
#include <set>

namespace bundletool {

namespace fs = std::filesystem;

// Exactly one positional is declared, which is what lets runAppConfig read positionals()[0]
// without a check. The option names must match those it asks for.
const CommandDeclaration appConfigDeclaration{
    .name = "app-config",
    .help = R"(usage: keelson-bundle app-config PACKAGE_DIR --server URL [--public-key PUBLIC.pem]
                                 [--direct-update false|always|atInstall|onLaunch]

Rewrites the live updater's section of the package's keelson.config.json: automatic
updates on, the update, statistics and channel endpoints of the server at URL
(URL/updates, URL/stats, URL/channel_self), and the other settings as given.
Every other setting of the file stays as it was. PACKAGE_DIR is the app package
(the folder holding Resources/, as App --package takes it) or its Resources/ folder.
  --server URL         the update server's base URL (http or https)
  --public-key FILE    the public key that checks the server's bundles
  --direct-update MODE when a found bundle is switched to (default: as the file says)
)",
    .valueOptions = {"server", "public-key", "direct-update"},
    .flagOptions = {},
    .minimumPositionals = 1,
    .maximumPositionals = 1,
};

// Arguments, package, key and JSON are all dealt with before the single write at the end, so a
// failure on the way leaves the configuration as it was. usageError and inputOutputError must not
// return, since the code after them relies on the checked values.
ExitStatus runAppConfig(const Arguments& arguments)
{
    const std::string base = updateServerBase(arguments.required("server"));
    const auto directUpdate = arguments.value("direct-update");
    // The comparison is exact, so "onlaunch" is refused. Without the option the check is skipped
    // and no mode is passed on.
    static const std::set<std::string> modes{"false", "always", "atInstall", "onLaunch"};
    if (directUpdate && !modes.contains(*directUpdate))
        usageError("--direct-update is one of false, always, atInstall, onLaunch, not \"" + *directUpdate + "\"");
    const auto folders = platform::findPackageFolders(arguments.positionals()[0]);
    if (!folders)
        inputOutputError(folders.error());
    const fs::path configFile = folders->resources / "keelson.config.json";
    std::optional<std::string> publicKey;
    if (auto file = arguments.value("public-key"))
        publicKey = publicKeyText(*file);

    const platform::PropertyValue config = readJsonFile(configFile);
    if (!config.dictionary())
        inputOutputError(configFile.string() + " holds no JSON object");
    // The nested sections are edited as separate dictionaries, starting from their present content
    // so that neighbouring settings survive.
    platform::PropertyDictionary root = *config.dictionary();
    platform::PropertyDictionary plugins;
    // A missing "plugins", or one that is not an object, starts out empty. A file with "plugins":
    // [] thus ends up with an object holding just the updater's section.
    if (auto found = root.find("plugins"); found != root.end() && found->second.dictionary())
        plugins = *found->second.dictionary();
    platform::PropertyDictionary updater;
    if (auto found = plugins.find("KeelsonUpdater"); found != plugins.end() && found->second.dictionary())
        updater = *found->second.dictionary();

    pointUpdaterAt(updater, base, publicKey, directUpdate);
    // Put back from the inside out: plugins must already hold the new updater section when it goes
    // into root.
    plugins.insert_or_assign("KeelsonUpdater", updater);
    root.insert_or_assign("plugins", plugins);
    writeJsonFile(configFile, root);

    std::cout << "updater of " << configFile.string() << ": " << base << "/updates\n";
    return ExitStatus::ok;
}

} // namespace bundletool
