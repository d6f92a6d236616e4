#pragma once

// A GIO network monitor driven by the test, so that reachability changes can be
// shown without touching the machine's network. install() makes it the process's
// default monitor (the highest priority on GIO's extension point); it must run
// before anything in the process asks GIO for its monitor. Main thread only.

#include <gio/gio.h>

#include <stdexcept>

namespace testing_support {

namespace fake_network_monitor {

struct Instance {
    GObject parent;
};
struct Class {
    GObjectClass parent;
};

enum Property { propertyAvailable = 1, propertyMetered, propertyConnectivity };

inline bool& available()
{
    static bool value = true;
    return value;
}

inline GType type();

inline void getProperty(GObject*, guint id, GValue* value, GParamSpec*)
{
    switch (id) {
    case propertyAvailable:
        g_value_set_boolean(value, available());
        break;
    case propertyMetered:
        g_value_set_boolean(value, FALSE);
        break;
    case propertyConnectivity:
        g_value_set_enum(value, available() ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
        break;
    default:
        break;
    }
}

inline void classInit(gpointer klass, gpointer)
{
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = getProperty;
    g_object_class_override_property(objectClass, propertyAvailable, "network-available");
    g_object_class_override_property(objectClass, propertyMetered, "network-metered");
    g_object_class_override_property(objectClass, propertyConnectivity, "connectivity");
}

inline gboolean initableInit(GInitable*, GCancellable*, GError**) { return TRUE; }
inline void initableInterfaceInit(gpointer iface, gpointer)
{
    static_cast<GInitableIface*>(iface)->init = initableInit;
}
inline void monitorInterfaceInit(gpointer, gpointer) {}

inline GType type()
{
    static GType registered = [] {
        GType type = g_type_register_static_simple(G_TYPE_OBJECT, "TestsFakeNetworkMonitor", sizeof(Class), classInit,
                                                   sizeof(Instance), nullptr, GTypeFlags(0));
        const GInterfaceInfo initable{initableInterfaceInit, nullptr, nullptr};
        const GInterfaceInfo monitor{monitorInterfaceInit, nullptr, nullptr};
        g_type_add_interface_static(type, G_TYPE_INITABLE, &initable);
        g_type_add_interface_static(type, G_TYPE_NETWORK_MONITOR, &monitor);
        return type;
    }();
    return registered;
}

} // namespace fake_network_monitor

class FakeNetworkMonitor {
public:
    static void install(bool initiallyAvailable)
    {
        fake_network_monitor::available() = initiallyAvailable;
        static bool implemented = [] {
            // Asking for the file-system backend registers GIO's extension points
            // (and loads its modules) without choosing a network monitor yet.
            g_vfs_get_default();
            return g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, fake_network_monitor::type(),
                                                  "tests-fake", 10000) != nullptr;
        }();
        if (!implemented)
            throw std::runtime_error("GIO took no fake network monitor");
        if (G_OBJECT_TYPE(g_network_monitor_get_default()) != fake_network_monitor::type())
            throw std::runtime_error("GIO already chose its network monitor");
    }

    // Reports the new state as a change, the way GIO's monitors do.
    static void report(bool available)
    {
        fake_network_monitor::available() = available;
        g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", static_cast<gboolean>(available));
    }
};

} // namespace testing_support
