#pragma once

// Opening a URL outside the app: the system hands it to the default application
// for its scheme. Tests put a stand-in in place of the system (a real browser must
// never start in a test run).

#include <functional>
#include <string>

namespace platform {

using ExternalUrlOpener = std::function<void(const std::string& url, std::function<void(bool opened)> completion)>;

// Main thread. Goes to the replacement when one is set, else to the installed
// backend. The completion (optional) hears whether an application took the URL.
void openUrlExternally(const std::string& url, std::function<void(bool opened)> completion = {});

// Sends every later openUrlExternally() to `opener` (an empty one restores the
// backend's) and returns the one it replaces. Main thread.
ExternalUrlOpener replaceExternalUrlOpener(ExternalUrlOpener opener);

} // namespace platform
