#pragma once

// The application window: its root view controller and its interface orientation.
//
// Defined in App/Window.cpp, and in App/InterfaceRotation.cpp (orientations).

#include "Platform/App/ScreenAppearance.h"
#include "Platform/App/ViewController.h"

#include <functional>
#include <memory>

namespace platform {

// Offered the user's request to go back (Escape, the pointer's back button) before
// the page sees it; true when it took the request, which then goes no further.
using BackRequestHandler = std::function<bool()>;

class Window {
public:
    // A window starts in its backend's natural shape.
    explicit Window(InterfaceOrientation initialOrientation = InterfaceOrientation::portrait)
        : orientation_(initialOrientation)
    {
    }
    virtual ~Window() = default;
    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller) { root_ = std::move(controller); }
    // Loads the root controller's view, shows it, then tells the controller it appeared.
    void makeKeyAndVisible();
    bool isVisible() const { return visible_; }

    InterfaceOrientation interfaceOrientation() const { return orientation_; }
    // The application delegate's answer for this window, else its root
    // controller's, else every orientation but upside down.
    InterfaceOrientationMask supportedInterfaceOrientations();
    // Takes the orientation the device and the supported set call for (see
    // orientationToTake); a window that may take none stays as it is. Runs when
    // the window is made visible, so it starts in an allowed orientation.
    void updateInterfaceOrientation();

    // Minimises the window; the desktop reports that as the app going to the background.
    virtual void minimize() {}
    // Closes the window as its close button does: closing the application's window
    // ends the app.
    virtual void close() {}

    // Main thread. The handler replaces any earlier one; an empty one takes nothing.
    void setBackRequestHandler(BackRequestHandler handler) { backRequestHandler_ = std::move(handler); }
    // The backend (or a test acting as the user) asks the handler; false without one.
    bool offerBackRequest() const { return backRequestHandler_ && backRequestHandler_(); }

protected:
    // The backend puts the root view on screen.
    virtual void present(const std::shared_ptr<View>& /*view*/) {}
    // The backend shapes the window for the orientation. Called on every update,
    // also when the orientation stays, so a window reshaped meanwhile is put right.
    virtual void showInterfaceOrientation(InterfaceOrientation /*orientation*/) {}

private:
    std::shared_ptr<ViewController> root_;
    bool visible_ = false;
    InterfaceOrientation orientation_;
    BackRequestHandler backRequestHandler_;
};

} // namespace platform
