#pragma once

// The GTK 4 + WebKitGTK 6.0 backend. No GTK or WebKit header is seen from here.

#include "Platform/App/Backend.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform::gtk {

struct BackendOptions {
    std::string applicationId = "com.tidewell.app";
    // Every run is its own instance instead of handing over to a running one
    // (tests, so parallel runs never merge).
    bool nonUnique = false;
    // Where WebKit keeps its network data and cache; empty keeps nothing.
    std::filesystem::path webDataDirectory;
    // When set, a PNG of the main window is saved there a moment after it is shown.
    std::filesystem::path screenshotFile;
    unsigned screenshotDelayMilliseconds = 3000;
};

// Applies the environment WebKit needs here (see WebKitEnvironment.cpp), so call it
// before any other thread starts.
//
// runApplication also reads "--application-id=ID", "--non-unique" and
// "--screenshot=FILE" with "--screenshot-delay=SECONDS" (decimals allowed, 0 at once)
// from the command line, over the options; the arguments that are no option are links to
// open with the app (GApplication "open", handed to the running instance when
// there is one), other options are left alone. At launch it makes the main
// interface (Platform/App/MainInterface.h) and ends with status 1 when the package's
// cannot be made. SIGTERM and SIGINT close the window, which ends the application
// with status 0.
std::unique_ptr<Backend> createBackend(BackendOptions options = {});

} // namespace platform::gtk
