/*
 * Drives the shared Application's lifecycle from two sources: named GApplication actions, and
 * property notifications from a GTK window and its surface. Window focus switches between active
 * and inactive, while the surface's minimised flag switches between background and foreground.
 * Both window handlers consult the application's current state first, so that focus changes do not
 * disturb an app in the background.
 */
#include "Platform/Gtk/DesktopLifecycle.h"

#include "Platform/App/Application.h"
#include "Platform/Base/GObjectPtr.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {

struct LifecycleAction {
    const char* name;
    void (*transition)(Application&);
};

// Static storage matters here: addLifecycleActions hands the address of each entry to its signal
// handler, which may run at any later time.
const LifecycleAction lifecycleActions[] = {
    {"resign-active", [](Application& application) { application.resignActive(); }},
    {"background", [](Application& application) { application.enterBackground(); }},
    {"foreground", [](Application& application) { application.enterForeground(); }},
    {"become-active", [](Application& application) { application.becomeActive(); }},
    {"terminate",
     [](Application& application) {
         // g_application_quit ends the main loop without asking windows to close, so the
         // application must be told first.
         application.terminate();
         g_application_quit(g_application_get_default());
     }},
};

void runLifecycleAction(GSimpleAction*, GVariant*, gpointer action)
{
    static_cast<const LifecycleAction*>(action)->transition(Application::shared());
}

// A surface that is not a toplevel has no such state and counts as not minimised.
bool isMinimised(GdkSurface* surface)
{
    return GDK_IS_TOPLEVEL(surface) &&
        (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

void focusChanged(::GtkWindow* window, GParamSpec*, gpointer)
{
    auto& application = Application::shared();
    if (application.state() == ApplicationState::background)
        return; // a minimised window that loses focus stays in the background
    if (gtk_window_is_active(window))
        application.becomeActive();
    else
        application.resignActive();
}

void surfaceStateChanged(GdkSurface* surface, GParamSpec*, gpointer window)
{
    auto& application = Application::shared();
    if (isMinimised(surface)) {
        application.enterBackground();
        return;
    }
    // The state property also changes for maximising, tiling or focus; only a return from the
    // background matters here.
    if (application.state() != ApplicationState::background)
        return;
    application.enterForeground();
    // Focus usually comes back before the state change is seen, so no focus
    // notification follows; a restored window that has focus is active again.
    if (gtk_window_is_active(GTK_WINDOW(window)))
        application.becomeActive();
}

void windowRealised(GtkWidget* window, gpointer)
{
    // The surface exists only once the window is realised. Connecting with the window as the
    // object drops the handler when the window is finalised, so the callback's window pointer
    // stays valid.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    g_signal_connect_object(surface, "notify::state", G_CALLBACK(surfaceStateChanged), window, GConnectFlags(0));
}

} // namespace

void addLifecycleActions(GApplication* application)
{
    for (const auto& lifecycleAction : lifecycleActions) {
        // The action map takes its own reference; this one is released at the end of the
        // iteration.
        GObjectPtr<GSimpleAction> action(adopt, g_simple_action_new(lifecycleAction.name, nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(runLifecycleAction),
                         const_cast<LifecycleAction*>(&lifecycleAction));
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    }
}

void followWindowLifecycle(::GtkWindow* window)
{
    g_signal_connect(window, "notify::is-active", G_CALLBACK(focusChanged), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        windowRealised(GTK_WIDGET(window), nullptr);
    else
        g_signal_connect(window, "realize", G_CALLBACK(windowRealised), nullptr);
}

} // namespace platform::gtk
