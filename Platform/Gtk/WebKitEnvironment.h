#pragma once

// The environment settings WebKitGTK needs on the machine it runs on, decided by
// looking at the machine and applied before GTK or WebKit start.

#include <string>
#include <vector>

namespace platform::gtk {

// Where WebKitGTK 2.50 (Debian's build) runs bubblewrap from; it is fixed when WebKit is built.
inline constexpr const char* webKitBubblewrapPath = "/usr/bin/bwrap";

// True when bubblewrap at that path can build the namespaces WebKit puts its web
// process in. Runs it once.
bool bubblewrapCanSandbox(const std::string& bubblewrapPath);

// Sets each setting that this machine needs and that the environment does not set
// already, and returns the names it set. Call once, first thing, from the main thread.
std::vector<std::string> prepareWebKitEnvironment(const std::string& bubblewrapPath = webKitBubblewrapPath);

} // namespace platform::gtk
