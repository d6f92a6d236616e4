// The desktop's light or dark preference on GTK: the settings portal's colour
// scheme when it states one (a portal of the test's own on the session bus), else
// GTK's settings, each change posted once.

#include "Platform/App/Backend.h"
#include "Platform/App/NotificationCenter.h"
#include "Platform/App/UserInterfaceStyle.h"
#include "Platform/Base/GObjectPtr.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/Patience.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <vector>

using platform::UserInterfaceStyle;
using testing::ElementsAre;
using testing_support::patience;

namespace {

constexpr const char* portalObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
// GDBus checks incoming calls against this description and refuses undeclared methods or other
// argument types itself. The handler can therefore unpack two strings before it looks at the
// method name.
constexpr const char* settingsXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";

// The settings portal as a desktop runs it, knowing only the colour scheme.
class SettingsPortal {
public:
    // Without a session bus the constructor returns early and isOnTheBus() stays false, which
    // SetUp turns into a test failure.
    explicit SettingsPortal(std::uint32_t colorScheme) : colorScheme_(colorScheme)
    {
        connection_ = platform::GObjectPtr<GDBusConnection>(platform::adopt,
                                                            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!connection_)
            return;
        static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
        platform::GlibHandle<GDBusNodeInfo, g_dbus_node_info_unref> node(
            g_dbus_node_info_new_for_xml(settingsXml, nullptr));
        // The object is registered before the name is requested, so whoever sees the name appear
        // also finds the object. It is given this pointer, which is why the class cannot be
        // copied.
        registration_ = g_dbus_connection_register_object(connection_.get(), portalObjectPath, node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            connection_.get(), "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer self) { static_cast<SettingsPortal*>(self)->owned_ = true; },
            nullptr, this, nullptr);
        // The name-acquired callback arrives through the main loop, so the loop runs until then.
        // If the name is never acquired, the wait ends with owned_ still false.
        platform::MainLoop::runUntil([&] { return owned_; }, patience);
    }
    ~SettingsPortal()
    {
        // An id of zero means that step was never reached. This also keeps the null connection of
        // an early return from being used.
        if (owner_)
            g_bus_unown_name(owner_);
        if (registration_)
            g_dbus_connection_unregister_object(connection_.get(), registration_);
    }
    SettingsPortal(const SettingsPortal&) = delete;
    SettingsPortal& operator=(const SettingsPortal&) = delete;

    bool isOnTheBus() const { return owned_; }

    void change(std::uint32_t colorScheme)
    {
        // The value is stored before the signal goes out, so a client that answers the signal with
        // ReadOne reads the new one. In these tests 1 means dark, 2 light and 0 no preference.
        colorScheme_ = colorScheme;
        g_dbus_connection_emit_signal(
            connection_.get(), nullptr, portalObjectPath, settingsInterface, "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(colorScheme)),
            nullptr);
    }

private:
    static void answer(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<SettingsPortal*>(data);
        const char* settingNamespace = nullptr;
        const char* key = nullptr;
        // The "&s" format borrows the strings from the parameters, so they are not freed and are
        // used only within this call.
        g_variant_get(parameters, "(&s&s)", &settingNamespace, &key);
        if (g_str_equal(method, "ReadOne") && g_str_equal(settingNamespace, "org.freedesktop.appearance") &&
            g_str_equal(key, "color-scheme"))
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(v)", g_variant_new_uint32(self->colorScheme_)));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
    }

    std::uint32_t colorScheme_;
    platform::GObjectPtr<GDBusConnection> connection_;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
};

// The styles posted while it lives.
class PostedStyles {
public:
    PostedStyles()
    {
        // The callback holds this pointer, so the destructor removes the observer before the list
        // goes away.
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::userInterfaceStyleDidChangeNotification, [this](const platform::Notification& notification) {
                styles.push_back(std::any_cast<UserInterfaceStyle>(notification.object));
            });
    }
    ~PostedStyles() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<UserInterfaceStyle> styles;

private:
    platform::ObserverToken token_;
};

void preferDarkTheme(bool dark)
{
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void useTheme(const char* name) { g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr); }

// A change of the portal travels over the bus and shows only after the main loop has run. Changes
// to GTK's own settings are checked without this wait.
bool styleBecomes(UserInterfaceStyle style)
{
    return platform::MainLoop::runUntil([&] { return platform::systemInterfaceStyle() == style; }, patience);
}

class DesktopColorScheme : public testing::Test {
protected:
    // The portal is on the bus before the backend first touches GTK, when the
    // backend starts following the desktop, as on a desktop that runs one.
    static void SetUpTestSuite()
    {
        // Starts with dark because GTK's settings give light in this suite, so a dark style proves
        // that the portal was read.
        portal = new SettingsPortal(1);
        testing_support::installGtkTestBackend("com.tidewell.test.e2e.colorscheme");
        window = platform::Backend::current().createWindow();
        // The outcome is kept and asserted in SetUp, so each test reports a portal that was not
        // read.
        portalAnswered = styleBecomes(UserInterfaceStyle::dark);
    }
    static void TearDownTestSuite()
    {
        // The window goes first, while the portal is still on the bus.
        window.reset();
        delete portal;
        portal = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(portal->isOnTheBus());
        ASSERT_TRUE(portalAnswered) << "the portal's dark preference was read at start";
    }

    static inline SettingsPortal* portal = nullptr;
    static inline std::shared_ptr<platform::Window> window;
    static inline bool portalAnswered = false;
};

TEST_F(DesktopColorScheme, ThePortalsPreferenceDecidesAndIsFollowed)
{
    // Sets the starting point explicitly, since another test may have left the portal without a
    // preference.
    portal->change(1);
    ASSERT_TRUE(styleBecomes(UserInterfaceStyle::dark));
    // Created only after the style has settled on dark, so the change that led there is not in the
    // list.
    PostedStyles posted;

    portal->change(2);
    ASSERT_TRUE(styleBecomes(UserInterfaceStyle::light));
    // This has no visible effect while the portal says light, but it decides the result once the
    // portal withdraws its preference below.
    preferDarkTheme(true);
    EXPECT_EQ(platform::systemInterfaceStyle(), UserInterfaceStyle::light) << "a preference of the portal wins";
    portal->change(0);
    ASSERT_TRUE(styleBecomes(UserInterfaceStyle::dark)) << "no preference: GTK's settings decide";
    preferDarkTheme(false);

    EXPECT_EQ(platform::systemInterfaceStyle(), UserInterfaceStyle::light);
    // The three entries come from change(2), change(0) and the final preferDarkTheme(false). The
    // dark preference set while the portal said light posts nothing.
    EXPECT_THAT(posted.styles,
                ElementsAre(UserInterfaceStyle::light, UserInterfaceStyle::dark, UserInterfaceStyle::light));
}

TEST_F(DesktopColorScheme, WithoutAPortalPreferenceTheStyleFollowsGtksSettings)
{
    portal->change(0);
    ASSERT_TRUE(styleBecomes(UserInterfaceStyle::light));
    PostedStyles posted;
    // The style is light at the start and each case flips it, giving dark, light, dark, light.
    // Every case must therefore post, and the last one leaves GTK's settings light again.
    struct Case {
        const char* name;
        void (*change)();
        UserInterfaceStyle style;
    } cases[] = {
        {"a dark theme preferred", [] { preferDarkTheme(true); }, UserInterfaceStyle::dark},
        {"no longer preferred", [] { preferDarkTheme(false); }, UserInterfaceStyle::light},
        {"a dark theme", [] { useTheme("Adwaita-dark"); }, UserInterfaceStyle::dark},
        {"a light theme", [] { useTheme("Adwaita"); }, UserInterfaceStyle::light},
    };
    std::vector<UserInterfaceStyle> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Checked without running the main loop: the style has to follow GTK's settings at once.
        EXPECT_EQ(platform::systemInterfaceStyle(), c.style);
        expected.push_back(c.style);
    }
    EXPECT_EQ(posted.styles, expected) << "each change posted once";
}

} // namespace
