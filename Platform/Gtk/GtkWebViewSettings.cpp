// How a GtkWebView applies the configuration and the runtime's settings to
// WebKitGTK (the forms are listed in GtkWebView.h).

#include "Platform/Gtk/GtkWebView.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace platform::gtk {

namespace {

GdkRGBA rgbaOf(const Color& color)
{
    // Brace initialisation refuses an implicit narrowing to GdkRGBA's float fields, so the
    // channels are cast explicitly.
    return {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
            static_cast<float>(color.alpha)};
}

// The engine's default when nothing is set.
constexpr GdkRGBA white{1, 1, 1, 1};
// Alpha 0 lets whatever lies behind the web view show through.
constexpr GdkRGBA transparent{0, 0, 0, 0};

// An empty text means that no sheet is needed; scrollViewChanged() relies on that to leave the
// page's own overflow rules alone.
std::string scrollStyleSheetText(const ScrollViewSettings& settings)
{
    // An !important rule in a user-level sheet wins over the page's own !important rules, so the
    // page cannot turn scrolling back on with its CSS.
    return settings.scrollEnabled ? "" : "html, body { overflow: hidden !important; }";
}

} // namespace

void GtkWebView::applyConfiguration()
{
    WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
    webkit_settings_set_media_playback_allows_inline(settings, configuration_.allowsInlineMediaPlayback);
    webkit_settings_set_media_playback_requires_user_gesture(settings, configuration_.mediaPlaybackRequiresUserAction);
    webkit_settings_set_enable_fullscreen(settings, configuration_.elementFullscreenEnabled);
    // The user agent depends on the configuration's application name too, so it is worked out here
    // as well.
    customUserAgentChanged();
}

void GtkWebView::customUserAgentChanged()
{
    WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
    // A custom user agent replaces the whole string; the application name is not added to it.
    if (customUserAgent()) {
        webkit_settings_set_user_agent(settings, customUserAgent()->c_str());
        return;
    }
    // Resetting comes first so that the getter below returns the engine's default. Without it, a
    // second call with the name "App/1" would append to the earlier result and give "... App/1
    // App/1".
    webkit_settings_set_user_agent(settings, nullptr); // the engine's own
    const std::string& name = configuration_.applicationNameForUserAgent;
    if (!name.empty())
        webkit_settings_set_user_agent(settings, (webkit_settings_get_user_agent(settings) + (" " + name)).c_str());
}

void GtkWebView::appearanceChanged()
{
    // A view that is not opaque stays transparent even when a background colour is set.
    GdkRGBA color = transparent;
    if (isOpaque()) {
        // The view's own colour goes before the scroll view's; white is used when neither is set.
        const auto& chosen = backgroundColor() ? backgroundColor() : scrollView().backgroundColor;
        color = chosen ? rgbaOf(*chosen) : white;
    }
    webkit_web_view_set_background_color(view_.get(), &color);
}

void unrefUserStyleSheet(WebKitUserStyleSheet* sheet) { webkit_user_style_sheet_unref(sheet); }

void GtkWebView::scrollViewChanged()
{
    // The old sheet leaves the manager before the reference to it is dropped, because the manager
    // finds it by its pointer.
    if (scrollStyleSheet_) {
        webkit_user_content_manager_remove_style_sheet(contentManager_.get(), scrollStyleSheet_.get());
        scrollStyleSheet_.reset();
    }
    std::string css = scrollStyleSheetText(scrollView());
    if (!css.empty()) {
        // Only the top frame gets the sheet, so frames inside the page can still scroll. The two
        // null lists put no limit on the page addresses it applies to.
        scrollStyleSheet_.reset(webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
        webkit_user_content_manager_add_style_sheet(contentManager_.get(), scrollStyleSheet_.get());
    }

    bool blockZoom = !scrollView().pinchZoomEnabled;
    // A filled zoomBlockers_ is the record that zoom is blocked. Blocking wanted with two blockers
    // present compares true with true and returns, so repeated calls do not stack controllers.
    if (blockZoom == !zoomBlockers_.empty())
        return;
    if (!blockZoom) {
        for (GtkEventController* blocker : zoomBlockers_)
            gtk_widget_remove_controller(widget(), blocker);
        // The widget owned the controllers, so these plain pointers must not be used after the
        // removal.
        zoomBlockers_.clear();
        return;
    }
    // Both run before WebKit's own handlers and keep the events from them: a pinch
    // is claimed, a scroll with ctrl held is taken.
    GtkGesture* pinch = gtk_gesture_zoom_new();
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(pinch, "begin", G_CALLBACK(+[](GtkGesture* gesture, GdkEventSequence*) {
                         gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     nullptr);
    GtkEventController* ctrlScroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(ctrlScroll, "scroll",
                     G_CALLBACK(+[](GtkEventControllerScroll* controller, double, double) -> gboolean {
                         auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
                         // TRUE stops the event here; without ctrl the result is FALSE and the
                         // page scrolls as usual.
                         return (state & GDK_CONTROL_MASK) != 0;
                     }),
                     nullptr);
    zoomBlockers_ = {GTK_EVENT_CONTROLLER(pinch), ctrlScroll};
    for (GtkEventController* blocker : zoomBlockers_) {
        // The capture phase runs from the window down to the target, ahead of the target and
        // bubble phases.
        gtk_event_controller_set_propagation_phase(blocker, GTK_PHASE_CAPTURE);
        gtk_widget_add_controller(widget(), blocker);
    }
}

} // namespace platform::gtk
