/*
 * Asks UPower for all properties of its display device in one blocking call, then turns them into
 * the app's battery state. The two steps are separate functions joined by a plain struct, so the
 * conversion can run without a bus.
 */
#include "Platform/App/UPowerBattery.h"

#include "Platform/Base/GObjectPtr.h"

#include <gio/gio.h>

#include <algorithm>

namespace platform {

namespace {

constexpr const char* upowerName = "org.freedesktop.UPower";
constexpr const char* displayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* deviceInterface = "org.freedesktop.UPower.Device";
constexpr std::uint32_t batteryType = 2;

using Variant = GlibHandle<GVariant, g_variant_unref>;

} // namespace

std::optional<UPowerDisplayDevice> readUPowerDisplayDevice(MessageBus bus, std::chrono::milliseconds timeOut)
{
    GError* failure = nullptr;
    GObjectPtr<GDBusConnection> connection(
        adopt, g_bus_get_sync(bus == MessageBus::system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &failure));
    GlibError connectionError(failure);
    if (!connection)
        return std::nullopt;
    // failure can be passed again because it is still null once a connection exists, as GLib
    // requires. The call takes over the floating argument variant, and the time-out bounds this
    // call.
    Variant answer(
        g_dbus_connection_call_sync(connection.get(), upowerName, displayDevicePath, "org.freedesktop.DBus.Properties",
                                    "GetAll", g_variant_new("(s)", deviceInterface), G_VARIANT_TYPE("(a{sv})"),
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeOut.count()), nullptr, &failure));
    GlibError callError(failure);
    if (!answer)
        return std::nullopt;
    // The reply is a tuple with one member, the property dictionary.
    Variant properties(g_variant_get_child_value(answer.get(), 0));
    UPowerDisplayDevice device;
    // gboolean is an int, wider than bool, so the lookup must not write into isPresent directly.
    gboolean present = FALSE;
    g_variant_lookup(properties.get(), "IsPresent", "b", &present);
    device.isPresent = present;
    // A property that is absent or has another type leaves the field at its default; a type left
    // at 0 later means no battery.
    g_variant_lookup(properties.get(), "Type", "u", &device.type);
    g_variant_lookup(properties.get(), "Percentage", "d", &device.percentage);
    g_variant_lookup(properties.get(), "State", "u", &device.state);
    return device;
}

std::optional<BatteryState> batteryStateOf(const UPowerDisplayDevice& device)
{
    if (!device.isPresent || device.type != batteryType)
        return std::nullopt;
    const bool charging = device.state == 1 || device.state == 4 || device.state == 5;
    // 87 percent becomes 0.87, and a report of 104 is held at 1.0.
    return BatteryState{std::clamp(device.percentage / 100.0, 0.0, 1.0), charging};
}

} // namespace platform
