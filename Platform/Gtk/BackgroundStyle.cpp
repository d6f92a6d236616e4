/*
 * Paints a widget's background by turning a colour into a small CSS rule and attaching it to that
 * widget through its own style provider.
 */
#include "Platform/Gtk/BackgroundStyle.h"

#include "Platform/Base/GObjectPtr.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform::gtk {

namespace {

// Clamps to 0..1 before scaling, so 1.2 gives 255 and 0.5 gives 127.5, rounded to 128.
int channel(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); }

// CSS numbers are written the C way whatever the locale says.
std::string backgroundStyle(const Color& color)
{
    char alpha[G_ASCII_DTOSTR_BUF_SIZE];
    // Unlike the colour channels, alpha stays a fraction: 0.5 becomes 0.500.
    g_ascii_formatd(alpha, sizeof alpha, "%.3f", std::clamp(color.alpha, 0.0, 1.0));
    return "* { background-color: rgba(" + std::to_string(channel(color.red)) + "," +
        std::to_string(channel(color.green)) + "," + std::to_string(channel(color.blue)) + "," + alpha + "); }";
}

} // namespace

void paintBackground(GtkWidget* widget, const Color& color)
{
    GObjectPtr<GtkCssProvider> style(adopt, gtk_css_provider_new());
    std::string css = backgroundStyle(color);
    gtk_css_provider_load_from_data(style.get(), css.c_str(), static_cast<gssize>(css.size()));
    // The style context keeps its own reference to the provider, so the style outlasts the local
    // pointer.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace platform::gtk
