#include "Platform/Gtk/BackRequestInput.h"

#include "Platform/App/Window.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {

constexpr guint pointerBackButton = 8;

// The window, and the last key event offered to it: the web view hands a key the
// page did not take back to the window, which must not offer it a second time (a
// page that starts listening on that keydown would hear it as a back request).
struct EscapeKey {
    Window* window;
    GdkEvent* lastOffered = nullptr;
    guint32 lastOfferedTime = 0;
};

gboolean keyPressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType modifiers, gpointer data)
{
    constexpr auto held = GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
    if (keyval != GDK_KEY_Escape || (modifiers & held) != 0)
        return FALSE;
    auto* escape = static_cast<EscapeKey*>(data);
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
    if (event == escape->lastOffered && time == escape->lastOfferedTime)
        return FALSE;
    escape->lastOffered = event;
    escape->lastOfferedTime = time;
    return escape->window->offerBackRequest();
}

void backButtonPressed(GtkGestureClick* gesture, int, double, double, gpointer window)
{
    if (static_cast<Window*>(window)->offerBackRequest())
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

} // namespace

void offerBackRequests(::GtkWindow* gtkWindow, Window& window)
{
    // The capture phase runs before the focused widget (the web view) sees the event.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect_data(
        keys, "key-pressed", G_CALLBACK(keyPressed), new EscapeKey{&window},
        +[](gpointer data, GClosure*) { delete static_cast<EscapeKey*>(data); }, GConnectFlags(0));
    gtk_widget_add_controller(GTK_WIDGET(gtkWindow), keys);

    GtkGesture* back = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(back), pointerBackButton);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(back), GTK_PHASE_CAPTURE);
    g_signal_connect(back, "pressed", G_CALLBACK(backButtonPressed), &window);
    gtk_widget_add_controller(GTK_WIDGET(gtkWindow), GTK_EVENT_CONTROLLER(back));
}

} // namespace platform::gtk
