/*
 * Builds a modal GTK window around a view controller or an alert, and ties the window's life to
 * this object. The constructor prepares the content and the close handling, show() presents the
 * window, and the "map" signal then places it and posts the completion. Escape and the close
 * button both end in closeRequested(), which asks for a dismissal and keeps the window open
 * meanwhile; the destructor is what destroys it. The controller is held weakly, so the handlers
 * check that it still exists.
 */
#include "Platform/Gtk/PresentedWindow.h"

#include "Platform/App/AlertController.h"
#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/AlertContent.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Gtk/WindowPlacement.h"
#include "Platform/Threads/Dispatch.h"

#include <gtk/gtk.h>

namespace platform::gtk {

namespace {

constexpr Size popoverFallbackSize{320, 320};
// For a presenter without a window to cover.
constexpr Size sheetFallbackSize{640, 480};

// The preferred content size, dimension by dimension, or the fallback where it is unset.
Size sizeFor(const ViewController& controller, Size fallback)
{
    // With a preferred size of 400 by 0 and the popover fallback of 320 by 320, the result is 400
    // by 320.
    const Size& preferred = controller.preferredContentSize;
    return {preferred.width > 0 ? preferred.width : fallback.width,
            preferred.height > 0 ? preferred.height : fallback.height};
}

// What a non-popover controller covers: the whole presenter window.
Size parentSize(::GtkWindow* parent)
{
    // A parent that has not been laid out yet reports a width of 0, which would give an empty
    // window.
    if (!parent || gtk_widget_get_width(GTK_WIDGET(parent)) <= 0)
        return sheetFallbackSize;
    return {static_cast<double>(gtk_widget_get_width(GTK_WIDGET(parent))),
            static_cast<double>(gtk_widget_get_height(GTK_WIDGET(parent)))};
}

gboolean closeOnEscape(GtkWidget* window, GVariant*, gpointer)
{
    // This emits "close-request", so Escape takes the same path as the close button.
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

} // namespace

// GTK holds a reference of its own to a top-level window. The one taken here keeps window_ a valid
// pointer even after the window was destroyed along with its parent.
PresentedWindow::PresentedWindow(const std::shared_ptr<ViewController>& controller, ::GtkWindow* parent)
    : controller_(controller), window_(adopt, GTK_WINDOW(g_object_ref_sink(gtk_window_new())))
{
    gtk_window_set_modal(window_.get(), TRUE);
    gtk_window_set_transient_for(window_.get(), parent);
    gtk_window_set_destroy_with_parent(window_.get(), TRUE);

    if (auto alert = std::dynamic_pointer_cast<AlertController>(controller)) {
        // The alert fills the window itself, so no size, decoration or child is set for it here.
        alert_ = std::make_unique<AlertContent>(window_.get(), alert);
    } else {
        bool popover = controller->modalPresentationStyle == ModalPresentationStyle::popover;
        Size size = sizeFor(*controller, popover ? popoverFallbackSize : parentSize(parent));
        gtk_window_set_default_size(window_.get(), static_cast<int>(size.width), static_cast<int>(size.height));
        gtk_window_set_decorated(window_.get(), !popover);
        GtkWidget* content = GtkWebView::widgetOf(controller->view().get());
        // A widget shown elsewhere already stays where it is.
        if (content && !gtk_widget_get_parent(content))
            gtk_window_set_child(window_.get(), content);
    }

    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_callback_action_new(closeOnEscape, nullptr, nullptr)));
    // The widget takes ownership of the controller, as the controller did of the shortcut, so
    // nothing is released here.
    gtk_widget_add_controller(GTK_WIDGET(window_.get()), shortcuts);
    g_signal_connect_swapped(window_.get(), "close-request", G_CALLBACK(closeRequested), this);
}

PresentedWindow::~PresentedWindow()
{
    // The handlers hold a plain pointer to this object, so they are cut off before the window is
    // torn down.
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_window_destroy(window_.get()); // does nothing when its parent took it down already
}

void PresentedWindow::show(std::function<void()> completion)
{
    completion_ = std::move(completion);
    // Connected before the window is presented, since presenting is what maps it.
    mapSignal_ = g_signal_connect_swapped(window_.get(), "map", G_CALLBACK(mapped), this);
    gtk_window_present(window_.get());
}

void PresentedWindow::mapped(PresentedWindow* self)
{
    // Makes this a one-time step: a window that is unmapped and mapped again is not moved again.
    g_signal_handler_disconnect(self->window_.get(), self->mapSignal_);
    self->placeOnScreen();
    if (self->completion_)
        Dispatch::main().async(std::move(self->completion_));
}

int PresentedWindow::closeRequested(PresentedWindow* self)
{
    // The window goes when the controller is dismissed, never on its own.
    if (self->alert_) {
        // An alert is closed through its cancel action, not through the presenter.
        self->alert_->cancel();
        return TRUE;
    }
    // Through the presenter: the controller itself would only take down what it presents.
    if (auto controller = self->controller_.lock())
        if (auto presenter = controller->presentingViewController())
            presenter->dismiss(true);
    // TRUE keeps GTK's default handler from destroying the window.
    return TRUE;
}

void PresentedWindow::placeOnScreen() const
{
    auto controller = controller_.lock();
    if (controller && controller->modalPresentationStyle == ModalPresentationStyle::popover) {
        const PopoverPresentation& popover = controller->popover;
        auto source = popover.sourceView.lock();
        GtkWidget* anchor = GtkWebView::widgetOf(source.get());
        // An unmapped source view has no place on screen to centre on, so the presenter's window
        // is used instead, as it is when the controller or the source view is gone.
        if (anchor && gtk_widget_get_mapped(anchor)) {
            const Rect& rect = popover.sourceRect;
            bool hasRect = rect.width > 0 || rect.height > 0;
            // A rectangle with x 10 and width 40 gives 30, its middle; one with neither width nor
            // height counts as unset, and the middle of the source view is taken.
            double x = hasRect ? rect.x + rect.width / 2 : gtk_widget_get_width(anchor) / 2.0;
            double y = hasRect ? rect.y + rect.height / 2 : gtk_widget_get_height(anchor) / 2.0;
            centreWindowOn(window_.get(), anchor, x, y);
            return;
        }
    }
    // Without a parent the position is left to the window system.
    if (::GtkWindow* parent = gtk_window_get_transient_for(window_.get())) {
        GtkWidget* anchor = GTK_WIDGET(parent);
        centreWindowOn(window_.get(), anchor, gtk_widget_get_width(anchor) / 2.0, gtk_widget_get_height(anchor) / 2.0);
    }
}

} // namespace platform::gtk
