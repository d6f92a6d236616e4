#pragma once

// A platform::Window on a GTK top-level window. It shows the root view when that
// view is a GtkWebView, and nothing otherwise.

#include "Platform/Application.h"

typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

class TopLevelWindow final : public Window {
public:
    // Takes the window GTK just created.
    explicit TopLevelWindow(::GtkWindow* window);
    // Destroys the GTK window unless it was closed already.
    ~TopLevelWindow() override;
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    ::GtkWindow* gtkWindow() const { return window_; }
    // Maps the window and raises it.
    void show();

protected:
    void present(const std::shared_ptr<View>& view) override;

private:
    ::GtkWindow* window_;
};

} // namespace platform::gtk
