#pragma once

// The desktop form of a temporary window over the game's screen: a window with a
// root controller and no GTK top-level of its own. A GTK 4 application cannot
// place or size its top-levels (Wayland leaves that to the compositor, an X11
// window manager may refuse), so a second top-level could never be made to cover
// the first and would stay behind as an empty window of its own. What the root
// presents is instead a modal window transient for the covered screen's window
// (PresentedWindow), as every presentation of this backend is: the window
// manager keeps it above that window and blocks input to it meanwhile, it closes
// with it, and its close button and Escape dismiss the presented controller.

#include "Platform/App/Application.h"

#include <memory>

namespace platform::gtk {

class CoveringWindow final : public Window {
public:
    explicit CoveringWindow(std::weak_ptr<ViewController> covered)
        : Window(InterfaceOrientation::landscapeRight), covered_(std::move(covered))
    {
    }

    // The controller whose screen this window covers; nullptr once it is gone.
    std::shared_ptr<ViewController> covered() const { return covered_.lock(); }

private:
    std::weak_ptr<ViewController> covered_;
};

} // namespace platform::gtk
