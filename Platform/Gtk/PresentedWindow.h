#pragma once

// The modal window a presented view controller is shown in, transient for the
// presenter's window, as large as it and centred over it. A popover-style
// controller gets a small undecorated window centred on its source view (sized
// from its preferred content size); an alert gets its dialog (see AlertContent).
// Escape or the close button dismisses the controller (an alert: chooses its
// cancel action, and stays when it has none).

#include "Platform/App/Application.h"
#include "Platform/Base/GObjectPtr.h"

#include <functional>
#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

class AlertContent;

class PresentedWindow {
public:
    // parent: the presenter's window, or nullptr when it has none.
    PresentedWindow(const std::shared_ptr<ViewController>& controller, ::GtkWindow* parent);
    // Destroys the window.
    ~PresentedWindow();
    PresentedWindow(const PresentedWindow&) = delete;
    PresentedWindow& operator=(const PresentedWindow&) = delete;

    ::GtkWindow* gtkWindow() const { return window_.get(); }
    // Puts the window on screen; the completion runs on the main queue once it is mapped.
    void show(std::function<void()> completion);

private:
    static void mapped(PresentedWindow* self);
    static int closeRequested(PresentedWindow* self);
    void placeOnScreen() const;

    std::weak_ptr<ViewController> controller_;
    GObjectPtr<::GtkWindow> window_;
    std::unique_ptr<AlertContent> alert_;
    std::function<void()> completion_;
    unsigned long mapSignal_ = 0;
};

} // namespace platform::gtk
