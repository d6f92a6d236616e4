#include "App/AppRegistration.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/LaunchArguments.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"

#include <cstdio>
#include <cstring>

namespace {

#ifdef APP_SHARED_LIBRARY_BUILD
constexpr const char* buildName = "shared-library build";
#else
constexpr const char* buildName = "all-in-one build";
#endif

constexpr const char* defaultApplicationId = "com.tidewell.app";

void printUsage(const char* program)
{
    std::printf("Usage: %s [OPTION...]\n"
                "Runs the game of the app package in its web view.\n"
                "\n"
                "Options:\n"
                "  --package DIR          the app package: the folder holding Resources/\n"
                "                         (default: the folder of this executable)\n"
                "  --data-dir DIR         the app's data container (wins over KEELSON_DATA_DIR)\n"
                "  --application-id=ID    the desktop application id (default: CFBundleIdentifier)\n"
                "  --non-unique           run as its own instance, never handing over to a running one\n"
                "  --screenshot=FILE      save a PNG of the window to FILE three seconds after it shows\n"
                "  --screenshot-delay=S   take that screenshot S seconds after the window shows instead\n"
                "  --help                 show this help and exit\n"
                "  --version              show the version and exit\n"
                "\n"
                "Environment:\n"
                "  KEELSON_DATA_DIR       the data container, when --data-dir is not given\n"
                "                         (default: $XDG_DATA_HOME/<CFBundleIdentifier>)\n"
                "  KEELSON_KEYCHAIN=file  keep keychain items in the data container's private file store\n"
                "                         even when a Secret Service is running\n",
                program);
}

// The services whose files live in the data container.
void placeDataServices(const std::string& applicationId)
{
    platform::UserDefaults::configureStandard(platform::DataContainer::preferencesDirectory() /
                                              (applicationId + ".json"));
    platform::Keychain::configure(platform::DataContainer::libraryDirectory() / "Keychain");
    platform::CookieStorage::configureShared(platform::DataContainer::libraryDirectory() / "Cookies" /
                                             "cookies.sqlite");
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("App %s (%s)\n", APP_VERSION, buildName);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(argv[0]);
            return 0;
        }
    }
    auto launch = platform::LaunchArguments::extract(argc, argv);
    if (!launch) {
        std::fprintf(stderr, "App: %s\n", launch.error().c_str());
        return 2;
    }
    launch->apply();

    app::registerClasses();
    platform::gtk::BackendOptions options;
    const auto& info = platform::AppPackage::main()->infoPlist();
    options.applicationId = info.string(platform::InfoPlistKey::bundleIdentifier).value_or(defaultApplicationId);
    options.webDataDirectory = platform::DataContainer::libraryDirectory() / "WebKit";
    placeDataServices(options.applicationId);
    platform::Backend::install(platform::gtk::createBackend(options));
    return platform::Backend::current().runApplication(argc, argv, app::appDelegateClassName);
}
