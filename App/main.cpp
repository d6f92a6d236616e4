/*
 * Reads the command line, then either answers it at once (version, help, package check) or sets up
 * the GTK backend and hands control to its application run. The order of the steps matters: launch
 * options are applied before anything asks for the main package, and classes are registered before
 * the check or the application looks them up by name. The exit code is 2 for a command line that
 * cannot be read, 1 for a package or data container that will not do, and otherwise 0 or what the
 * application run returns.
 */
#include "App/AppCommandLine.h"
#include "App/AppRegistration.h"
#include "App/DataContainerAccess.h"
#include "App/PackageCheck.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/PackageFolders.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"

#include <cstdio>

namespace {

#ifdef APP_SHARED_LIBRARY_BUILD
constexpr const char* buildName = "shared-library build";
#else
constexpr const char* buildName = "all-in-one build";
#endif

constexpr const char* defaultApplicationId = "com.tidewell.app";

// The services whose files live in the data container.
void placeDataServices(const std::string& applicationId)
{
    // The application id becomes the file name, so an id of "game.one" keeps its preferences in
    // game.one.json. A package whose id changes starts with a different file.
    platform::UserDefaults::configureStandard(platform::DataContainer::preferencesDirectory() /
                                              (applicationId + ".json"));
    platform::Keychain::configure(platform::DataContainer::libraryDirectory() / "Keychain");
    platform::CookieStorage::configureShared(platform::DataContainer::libraryDirectory() / "Cookies" /
                                             "cookies.sqlite");
}

// App --check: the package's problems on standard error, or one line that it is fine.
int checkPackage()
{
    const auto package = platform::AppPackage::main();
    const auto problems = app::packageProblems(*package);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    // The exit code carries the result too, so a script can tell a faulty package from a good one
    // without reading the text.
    if (!problems.empty())
        return 1;
    std::printf("OK: the app package %s is ready to run\n", package->packagePath().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    auto line = app::AppCommandLine::read(argc, argv);
    if (!line) {
        std::fprintf(stderr, "App: %s\n\n", line.error().c_str());
        app::printUsage(stderr, argv[0]);
        return 2;
    }
    if (line->version) {
        std::printf("App %s (%s)\n", APP_VERSION, buildName);
        return 0;
    }
    if (line->help) {
        app::printUsage(stdout, argv[0]);
        return 0;
    }
    // The folders found here are only a test and are not kept. It runs before apply(), so a wrong
    // path ends with a message that names the option.
    if (const auto& named = line->launch.packagePath) {
        if (auto folders = platform::findPackageFolders(*named); !folders) {
            std::fprintf(stderr, "App: --package %s\n", folders.error().c_str());
            return 1;
        }
    }
    line->launch.apply();

    app::registerClasses();
    if (line->check)
        return checkPackage();
    // Comes after the package check, which therefore also works where the data container cannot be
    // used.
    if (auto problem = app::dataContainerProblem()) {
        std::fprintf(stderr, "App: %s\n", problem->c_str());
        return 1;
    }
    platform::gtk::BackendOptions options;
    const auto& info = platform::AppPackage::main()->infoPlist();
    // The same id goes to the backend and to the data services, so both must use the value chosen
    // here, including the default for a package without one.
    options.applicationId = info.string(platform::InfoPlistKey::bundleIdentifier).value_or(defaultApplicationId);
    options.webDataDirectory = platform::DataContainer::libraryDirectory() / "WebKit";
    // The stores get their places before runApplication starts the app delegate, so the app's own
    // code finds them configured.
    placeDataServices(options.applicationId);
    platform::Backend::install(platform::gtk::createBackend(options));
    return platform::Backend::current().runApplication(argc, argv, app::appDelegateClassName);
}
