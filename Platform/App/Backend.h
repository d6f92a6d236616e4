#pragma once

// What differs between the real desktop and the simulated device: creating web
// views and windows, and running the application's main loop. One backend is
// installed per process before the application starts.

#include "Platform/App/ActivityIndicatorOverlay.h"
#include "Platform/App/Application.h"
#include "Platform/App/CoverOverlay.h"
#include "Platform/Web/WebView.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class Backend {
public:
    virtual ~Backend() = default;

    static Backend& current();
    static void install(std::unique_ptr<Backend> backend);
    static bool isInstalled();

    virtual std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) = 0;
    virtual std::shared_ptr<Window> createWindow() = 0;
    // A temporary window over the screen that shows `covered` (the application's
    // window when that controller is on none), for presenting something over it
    // for a while. The default is a window of its own; a desktop backend, whose
    // presentations are modal windows of their own, makes none: what the covering
    // window's root presents stands over the covered screen's window.
    virtual std::shared_ptr<Window> createCoveringWindow(const std::shared_ptr<ViewController>& covered);
    // The cookie store of the default website data, the one every web view of the
    // process shares (WebView::cookieStore() of any view). Main thread.
    virtual std::shared_ptr<WebCookieStore> defaultWebCookieStore() = 0;

    // Puts a presented controller on screen over its presenter, or takes it down;
    // ViewController::present and dismiss keep the links between the two and call
    // these. Main thread; the completion runs once the change is visible.
    virtual void showPresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented,
                               bool animated, std::function<void()> completion) = 0;
    virtual void hidePresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented,
                               bool animated, std::function<void()> completion) = 0;

    // Asks the system to open the URL with the default application for its scheme
    // (a browser for https). The completion, when given, hears on the main thread
    // whether an application took it. Callers go through openUrlExternally(), which
    // a test can redirect (Platform/App/ExternalUrlOpener.h).
    virtual void openUrlExternally(const std::string& url, std::function<void(bool opened)> completion) = 0;

    // The view-controller layer's rotation requests (main thread). Both turn the
    // application window as Window::updateInterfaceOrientation says; the
    // simulated device also counts them.
    virtual void updateSupportedInterfaceOrientations(ViewController& controller);
    virtual void attemptRotationToDeviceOrientation();

    // Lays a large, animating-capable activity indicator over the view (main thread).
    virtual std::shared_ptr<ActivityIndicatorOverlay>
    addActivityIndicatorOverlay(const std::shared_ptr<View>& view) = 0;
    // Lays a cover over the whole view, above everything on it (main thread). The
    // cover stays until removed, also while the view is not yet on screen.
    virtual std::shared_ptr<CoverOverlay> addCoverOverlay(const std::shared_ptr<View>& view,
                                                          const CoverAppearance& appearance) = 0;

    // Runs the application until it quits and returns the exit status. The
    // delegate class is looked up by name among the registered delegate classes.
    virtual int runApplication(int argc, char** argv, const std::string& delegateClassName) = 0;
};

} // namespace platform
