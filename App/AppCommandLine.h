#pragma once

// The App's command line: its own options, the placing options the platform takes
// (LaunchArguments: --package, --data-dir) and the GTK backend's (--application-id,
// --non-unique, --screenshot, --screenshot-delay). Any other option is refused, so
// a mistyped one never runs the game on another package or data folder unnoticed.

#include "Platform/App/LaunchArguments.h"
#include "Platform/Base/Result.h"

#include <cstdio>
#include <string>

namespace app {

struct AppCommandLine {
    bool help = false;
    bool version = false;
    bool check = false;
    platform::LaunchArguments launch;

    // Takes the App's and the platform's options out of argv, leaving the backend's
    // and the links (see LaunchArguments::extract). The error names the option at fault.
    static platform::Result<AppCommandLine, std::string> read(int& argc, char** argv);
};

void printUsage(std::FILE* stream, const char* program);

} // namespace app
