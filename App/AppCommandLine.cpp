/*
 * Sorts the command line in stages. A first scan looks for help and version, which end the reading
 * at once. Then the platform takes out its placing options, and a last loop takes out the App's
 * own, refuses unknown ones and closes the gaps in place. What stays in argc and argv is the
 * program name, the backend's options, the links and whatever follows "--". The usage text is kept
 * apart from the option tables, so a new option has to be added to both.
 */
#include "App/AppCommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app {

namespace {

constexpr std::array<std::string_view, 3> helpOptions{"--help", "-h", "--help-all"};
// The GTK backend's options (Platform/Gtk/GtkBackend.cpp), which it reads itself.
constexpr std::array<std::string_view, 3> backendValueOptions{"--application-id", "--screenshot", "--screenshot-delay"};
// These take no value: "--non-unique" passes, while "--non-unique=1" is refused as unknown.
constexpr std::array<std::string_view, 1> backendFlags{"--non-unique"};

template <std::size_t N>
bool isOneOf(std::string_view argument, const std::array<std::string_view, N>& names)
{
    return std::ranges::find(names, argument) != names.end();
}

// "--name=value" of one of the options that take a value.
bool isJoinedValueOption(std::string_view argument)
{
    // The size test guards the index after it. "--screenshot-delay=5" does not match
    // "--screenshot", whose next character would be "-", but does match the longer name.
    return std::ranges::any_of(backendValueOptions, [&](std::string_view name) {
        return argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=';
    });
}

// An option is "-" and at least one more character; "-" alone names a file.
bool looksLikeOption(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

} // namespace

platform::Result<AppCommandLine, std::string> AppCommandLine::read(int& argc, char** argv)
{
    AppCommandLine line;
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        line.help = line.help || isOneOf(argv[i], helpOptions);
        line.version = line.version || std::string_view(argv[i]) == "--version";
    }
    // Nothing has been checked or removed yet, so help still works beside a mistyped option.
    if (line.help || line.version)
        return line;

    // Has to come before the loop below, which would refuse the placing options as unknown.
    auto launch = platform::LaunchArguments::extract(argc, argv);
    if (!launch)
        return platform::unexpected(launch.error());
    line.launch = std::move(*launch);

    // The next slot to fill; it never passes i, so no unread argument is overwritten. With
    // "--check --screenshot a.png" the first is dropped, the others move to slots 1 and 2, and
    // argc goes from 4 to 3.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--") {
            // Moves "--" and all that follows unexamined, so a link there may begin with "-".
            while (i < argc)
                argv[kept++] = argv[i++];
            break;
        }
        if (argument == "--check") {
            line.check = true;
            continue;
        }
        if (isOneOf(argument, backendValueOptions)) {
            // The argument after the option is its value whatever it looks like, and is kept
            // without the option check.
            if (i + 1 >= argc)
                return platform::unexpected(std::string(argument) + " needs a value");
            argv[kept++] = argv[i++];
        } else if (looksLikeOption(argument) && !isOneOf(argument, backendFlags) && !isJoinedValueOption(argument)) {
            return platform::unexpected("unknown option " + std::string(argument));
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    // Argument vectors end in a null pointer, which has to move down with the new count.
    argv[argc] = nullptr;
    return line;
}

void printUsage(std::FILE* stream, const char* program)
{
    // The text is a format string: a literal percent sign added to it must be doubled.
    std::fprintf(stream,
                 "Usage: %s [OPTION...] [URL...]\n"
                 "Runs the game of the app package in its web view.\n"
                 "\n"
                 "Options:\n"
                 "  --package DIR          the app package: the folder holding Resources/, or Resources/\n"
                 "                         itself (default: the folder of this executable)\n"
                 "  --data-dir DIR         the app's data container (wins over KEELSON_DATA_DIR)\n"
                 "  --check                check the app package and exit: each problem on a line and\n"
                 "                         status 1, or \"OK\" and status 0; opens no window\n"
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

} // namespace app
