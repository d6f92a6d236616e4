#pragma once

// A platform::Window on a GTK top-level window. It shows the root view when that
// view is a GtkWebView, and nothing otherwise; the view's widget is the main child
// of a GtkOverlay, the window's child. Its interface orientation is its
// shape: portrait orientations are taller than wide, landscape ones wider than
// tall; it starts landscape-shaped, as a desktop screen is. Escape and the
// pointer's back button are offered to its back-request handler (BackRequestInput).

#include "Platform/App/Application.h"
#include "Platform/Base/GObjectPtr.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

class TopLevelWindow final : public Window {
public:
    // Takes the window GTK just created.
    explicit TopLevelWindow(::GtkWindow* window);
    // Destroys the GTK window unless it was closed already.
    ~TopLevelWindow() override;
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    ::GtkWindow* gtkWindow() const { return window_.get(); }
    // Maps the window and raises it, in the orientation it may take.
    void show();
    void minimize() override;
    // Closes the GTK window, which asks its close-request handlers first.
    void close() override;
    // The widget of the view a window shows, under its overlay; nullptr for none.
    static GtkWidget* shownView(::GtkWindow* window);

protected:
    void present(const std::shared_ptr<View>& view) override;
    void showInterfaceOrientation(InterfaceOrientation orientation) override;

private:
    GObjectPtr<::GtkWindow> window_;
};

} // namespace platform::gtk
