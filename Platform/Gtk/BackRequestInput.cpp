#include "Platform/Gtk/BackRequestInput.h"

#include "Platform/App/Window.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {

constexpr guint pointerBackButton = 8;

gboolean keyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType modifiers, gpointer window)
{
    constexpr auto held = GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
    if (keyval != GDK_KEY_Escape || (modifiers & held) != 0)
        return FALSE;
    return static_cast<Window*>(window)->offerBackRequest();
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
    g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), &window);
    gtk_widget_add_controller(GTK_WIDGET(gtkWindow), keys);

    GtkGesture* back = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(back), pointerBackButton);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(back), GTK_PHASE_CAPTURE);
    g_signal_connect(back, "pressed", G_CALLBACK(backButtonPressed), &window);
    gtk_widget_add_controller(GTK_WIDGET(gtkWindow), GTK_EVENT_CONTROLLER(back));
}

} // namespace platform::gtk
