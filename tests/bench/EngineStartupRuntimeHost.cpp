// The child process of the runtime's start-up benchmark: the bridge view controller
// on the GTK backend over the app package PACKAGE_DIR, with its data in DATA_DIR.
// Prints "loaded" when the start page's load has finished, then ends at once (status
// 1 when the load failed).
//
//   bench_EngineStartupRuntimeHost PACKAGE_DIR DATA_DIR

#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/bench/RuntimeOnScreen.h"

#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE_DIR DATA_DIR\n", argv[0]);
        return 2;
    }
    auto shown = bench_support::showRuntime("com.tidewell.bench.enginestartup", argv[1], argv[2]);
    auto& controller = shown.controller;

    bool loaded = false;
    auto* view = static_cast<platform::gtk::GtkWebView*>(controller->webView().get());
    g_signal_connect(view->widget(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    // A failed load finishes too (on the runtime's error page): it must not count.
    g_signal_connect(
        view->widget(), "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer) -> gboolean { _exit(1); }), nullptr);
    if (!platform::MainLoop::runUntil([&] { return loaded; }, std::chrono::minutes(1)))
        return 1;
    std::puts("loaded");
    std::fflush(stdout);
    // The parent has its figure: no tear-down to wait for.
    _exit(0);
}
