#include "App/AppRegistration.h"
#include "Platform/Backend.h"
#include "Platform/Gtk/GtkBackend.h"

#include <cstdio>
#include <cstring>

namespace {

#ifdef APP_SHARED_LIBRARY_BUILD
constexpr const char* buildName = "shared-library build";
#else
constexpr const char* buildName = "all-in-one build";
#endif

void printUsage(const char* program)
{
    std::printf("Usage: %s [OPTION...]\n"
                "Runs the game in its web view.\n\n"
                "  --help       show this help and exit\n"
                "  --version    show the version and exit\n",
                program);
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
    app::registerClasses();
    platform::Backend::install(platform::gtk::createBackend());
    return platform::Backend::current().runApplication(argc, argv, app::appDelegateClassName);
}
