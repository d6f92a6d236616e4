#include "Platform/Gtk/WebKitEnvironment.h"

#include <glib.h>

#include <cstdio>

namespace platform::gtk {

// What WebKitGTK 2.50 needs, measured as root in a Debian 12 container under Xvfb
// (no /dev/dri, Mesa's llvmpipe, a private D-Bus session):
//
// - Nothing there. Running as root does not stop the sandbox: bubblewrap builds its
//   namespaces with root's capabilities and the web process runs inside it. GL
//   works through llvmpipe without a render node: pages render, WebGL contexts are
//   created, GTK's GL renderer draws the window. So no compositing, renderer,
//   software-GL or GDK backend setting is applied.
//
// - WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 only where bubblewrap cannot build
//   the sandbox (not installed, no unprivileged user namespaces, a container that
//   denies them): WebKit starts its web process and its D-Bus proxy through
//   bubblewrap, and with a failing one it aborts the whole program at the first
//   page load ("Failed to fully launch dbus-proxy"). A system where the sandbox
//   works keeps it, root or not.

namespace {

constexpr const char* disableSandbox = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

} // namespace

bool bubblewrapCanSandbox(const std::string& bubblewrapPath)
{
    // The namespaces WebKit's launcher asks for its web process.
    const char* argv[] = {bubblewrapPath.c_str(),
                          "--die-with-parent",
                          "--unshare-pid",
                          "--unshare-uts",
                          "--unshare-net",
                          "--unshare-ipc",
                          "--ro-bind",
                          "/",
                          "/",
                          "--dev",
                          "/dev",
                          "--proc",
                          "/proc",
                          "true",
                          nullptr};
    int waitStatus = 0;
    bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, nullptr, nullptr, &waitStatus, nullptr);
    return spawned && g_spawn_check_wait_status(waitStatus, nullptr);
}

std::vector<std::string> prepareWebKitEnvironment(const std::string& bubblewrapPath)
{
    std::vector<std::string> applied;
    if (!g_getenv(disableSandbox) && !bubblewrapCanSandbox(bubblewrapPath)) {
        std::fprintf(stderr, "platform: %s cannot build a sandbox here; the web process runs unsandboxed\n",
                     bubblewrapPath.c_str());
        g_setenv(disableSandbox, "1", TRUE);
        applied.push_back(disableSandbox);
    }
    return applied;
}

} // namespace platform::gtk
