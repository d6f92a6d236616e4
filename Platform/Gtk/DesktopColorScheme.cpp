/*
 * Keeps the application's interface style in step with the desktop's light or dark setting.
 * followDesktopColorScheme applies the style from GTK's settings at once, then asks for the
 * settings portal over D-Bus in the background; portalReady stores the proxy, listens for changes
 * and reads the current value. Portal answers and GTK setting changes meet in applyStyle, where a
 * preference stated by the portal wins over GTK's settings. The shared state sits in followed().
 */
#include "Platform/Gtk/DesktopColorScheme.h"

#include "Platform/App/UserInterfaceStyle.h"
#include "Platform/Base/GObjectPtr.h"
#include "Platform/Threads/MainThreadCheck.h"

#include <gtk/gtk.h>

#include <optional>

namespace platform::gtk {

namespace {

constexpr const char* portalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* portalObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

using Variant = GlibHandle<GVariant, g_variant_unref>;

struct Followed {
    GObjectPtr<GDBusProxy> portal;
    // The portal's stated preference; nullopt while it states none (or is absent).
    std::optional<UserInterfaceStyle> portalStyle;
};

Followed& followed()
{
    static Followed state;
    return state;
}

// Lower-casing first makes the match ignore case: Example-Dark counts as dark, Example doesn't.
bool endsWithDark(const char* themeName)
{
    GlibText lower(g_ascii_strdown(themeName, -1));
    return g_str_has_suffix(lower.get(), "-dark");
}

UserInterfaceStyle styleOfGtkSettings()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return UserInterfaceStyle::light;
    gboolean preferDark = FALSE;
    char* themeName = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
    GlibText theme(themeName);
    return preferDark || (theme && endsWithDark(theme.get())) ? UserInterfaceStyle::dark : UserInterfaceStyle::light;
}

// Works the style out afresh from both sources, so a GTK change has no effect while portalStyle is
// set.
void applyStyle() { setSystemInterfaceStyle(followed().portalStyle.value_or(styleOfGtkSettings())); }

void gtkSettingChanged(GtkSettings*, GParamSpec*, gpointer) { applyStyle(); }

// The colour scheme in a portal answer; Read, the older method, wraps the value in
// one variant more than ReadOne and SettingChanged do.
std::optional<UserInterfaceStyle> styleOfColorScheme(GVariant* value)
{
    // Takes a reference of its own, because the loop below replaces the handle at each layer and
    // the caller still owns value.
    Variant unwrapped(g_variant_ref(value));
    // A uint32 inside one variant takes one pass, a bare uint32 none. The type is checked again
    // after that, as reading another type as uint32 is an error.
    while (g_variant_is_of_type(unwrapped.get(), G_VARIANT_TYPE_VARIANT))
        unwrapped = Variant(g_variant_get_variant(unwrapped.get()));
    if (!g_variant_is_of_type(unwrapped.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    switch (g_variant_get_uint32(unwrapped.get())) {
    case 1:
        return UserInterfaceStyle::dark;
    case 2:
        return UserInterfaceStyle::light;
    default: // no preference, or a value the portal added later
        return std::nullopt;
    }
}

void takePortalAnswer(GVariant* value)
{
    // An answer without a preference clears portalStyle, so GTK's settings decide again.
    followed().portalStyle = styleOfColorScheme(value);
    applyStyle();
}

void portalSignal(GDBusProxy*, const char*, const char* signalName, GVariant* parameters, gpointer)
{
    // The type check comes before g_variant_get, whose format must match the value.
    if (!g_str_equal(signalName, "SettingChanged") || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* settingNamespace = nullptr;
    const char* key = nullptr;
    GVariant* raw = nullptr;
    // The &s strings point into parameters and are not freed; v hands over a new reference, which
    // Variant releases.
    g_variant_get(parameters, "(&s&sv)", &settingNamespace, &key, &raw);
    Variant value(raw);
    if (g_str_equal(settingNamespace, appearanceNamespace) && g_str_equal(key, colorSchemeKey))
        takePortalAnswer(value.get());
}

// ReadOne when readOne, else Read.
void readColorScheme(bool readOne);

void colorSchemeRead(GObject* source, GAsyncResult* result, gpointer readOne)
{
    GError* failure = nullptr;
    Variant answer(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &failure));
    GlibError error(failure);
    // A portal older than ReadOne still has Read; any other failure leaves GTK's settings deciding.
    if (!answer) {
        // The retry passes false, so a second unknown-method failure ends here instead of looping.
        if (GPOINTER_TO_INT(readOne) && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
            readColorScheme(false);
        return;
    }
    GVariant* raw = nullptr;
    g_variant_get(answer.get(), "(v)", &raw);
    Variant value(raw);
    takePortalAnswer(value.get());
}

void readColorScheme(bool readOne)
{
    g_dbus_proxy_call(followed().portal.get(), readOne ? "ReadOne" : "Read",
                      g_variant_new("(ss)", appearanceNamespace, colorSchemeKey), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                      colorSchemeRead, GINT_TO_POINTER(readOne));
}

void portalReady(GObject*, GAsyncResult* result, gpointer)
{
    GError* failure = nullptr;
    GObjectPtr<GDBusProxy> portal(adopt, g_dbus_proxy_new_for_bus_finish(result, &failure));
    GlibError error(failure);
    if (!portal)
        return; // no session bus
    // readColorScheme uses the stored proxy, so this must come first. Connecting the signal before
    // the read keeps a change during the read from being missed.
    followed().portal = portal;
    g_signal_connect(portal.get(), "g-signal", G_CALLBACK(portalSignal), nullptr);
    readColorScheme(true);
}

} // namespace

void followDesktopColorScheme()
{
    APP_ASSERT_MAIN_THREAD();
    // Repeated calls return early; otherwise each would connect the setting handlers again and
    // make another proxy.
    static bool following = false;
    if (following)
        return;
    following = true;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(gtkSettingChanged), nullptr);
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(gtkSettingChanged), nullptr);
    }
    // The portal answers later through the main loop; until then GTK's settings give the style.
    applyStyle();
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, portalBusName,
                             portalObjectPath, settingsInterface, nullptr, portalReady, nullptr);
}

} // namespace platform::gtk
