// The battery read over D-Bus from a UPower of the test's own, on a session bus of
// its own (the real one lives on the system bus): its display device's properties,
// the answer a page gets from Device.getBatteryInfo, and what a machine without
// UPower, or with one that does not answer in time, reads.

#include "Keelson/JS/JSONText.h"
#include "Platform/App/SystemDeviceDetails.h"
#include "Platform/App/UPowerBattery.h"
#include "Platform/Base/GObjectPtr.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/Patience.h"
#include "tests/support/PluginCallPage.h"
#include "tests/support/TemporaryDirectory.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using platform::MessageBus;
using platform::UPowerDisplayDevice;
using testing_support::patience;

namespace {

// Declares the four properties with their D-Bus types, b for boolean, u for unsigned 32-bit and d
// for double; property() has to answer each with a value of that type.
constexpr const char* deviceXml = R"(<node><interface name="org.freedesktop.UPower.Device">
  <property name="IsPresent" type="b" access="read"/>
  <property name="Type" type="u" access="read"/>
  <property name="Percentage" type="d" access="read"/>
  <property name="State" type="u" access="read"/>
</interface></node>)";

// UPower as a laptop runs it, with one display device; its answers are given on
// the main loop, so a reader on the main thread itself waits in vain.
class FakeUPower {
public:
    // Registers the device object first and requests the name after it, so that a client that sees
    // the name also finds the object. It then runs the main loop until the name is acquired or
    // patience runs out. Without a bus, or without the name in time, owned_ stays false, and
    // isOnTheBus tells the test so.
    explicit FakeUPower(UPowerDisplayDevice device) : device_(device)
    {
        connection_ = platform::GObjectPtr<GDBusConnection>(platform::adopt,
                                                            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!connection_)
            return;
        // Only the property getter is filled in: the interface has no methods, and its properties
        // are read-only.
        static const GDBusInterfaceVTable vtable{nullptr, property, nullptr, {}};
        platform::GlibHandle<GDBusNodeInfo, g_dbus_node_info_unref> node(
            g_dbus_node_info_new_for_xml(deviceXml, nullptr));
        registration_ =
            g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/UPower/devices/DisplayDevice",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The callback arrives through the main loop, so owned_ cannot turn true before the loop
        // runs below.
        owner_ = g_bus_own_name_on_connection(
            connection_.get(), "org.freedesktop.UPower", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer self) { static_cast<FakeUPower*>(self)->owned_ = true; },
            nullptr, this, nullptr);
        platform::MainLoop::runUntil([&] { return owned_; }, patience);
    }
    // An id of 0 means that step was never reached. The name goes first, then the object; the loop
    // is drained last, while the members still exist, since the callbacks hold a pointer to this
    // object.
    ~FakeUPower()
    {
        if (owner_)
            g_bus_unown_name(owner_);
        if (registration_)
            g_dbus_connection_unregister_object(connection_.get(), registration_);
        platform::MainLoop::drain();
    }
    // The bus callbacks hold this object's address, and a copy would give up the same name and
    // registration a second time.
    FakeUPower(const FakeUPower&) = delete;
    FakeUPower& operator=(const FakeUPower&) = delete;

    bool isOnTheBus() const { return owned_; }

private:
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                              gpointer data)
    {
        const UPowerDisplayDevice& device = static_cast<FakeUPower*>(data)->device_;
        if (g_str_equal(name, "IsPresent"))
            return g_variant_new_boolean(device.isPresent);
        if (g_str_equal(name, "Type"))
            return g_variant_new_uint32(device.type);
        if (g_str_equal(name, "Percentage"))
            return g_variant_new_double(device.percentage);
        // The interface declares four properties, so the one left over here is State.
        return g_variant_new_uint32(device.state);
    }

    UPowerDisplayDevice device_;
    platform::GObjectPtr<GDBusConnection> connection_;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
};

// Read on a thread of its own while the main loop (and so the fake) runs.
std::optional<UPowerDisplayDevice> readWhileTheMainLoopRuns()
{
    // The async policy is needed: a deferred task would never become ready in the poll below, as
    // it starts only when its result is asked for.
    auto reading =
        std::async(std::launch::async, [] { return platform::readUPowerDisplayDevice(MessageBus::session, 5s); });
    platform::MainLoop::runUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, patience);
    // Should the wait above run out of patience, this still blocks until the reader's own 5
    // seconds are over, so no thread is left behind.
    return reading.get();
}

TEST(UPowerBattery, ReadsTheDisplayDevicesPropertiesOverTheBus)
{
    FakeUPower upower({true, 2, 57.5, 2});
    ASSERT_TRUE(upower.isOnTheBus());
    auto device = readWhileTheMainLoopRuns();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isPresent);
    EXPECT_EQ(device->type, 2u);
    // Exact comparison holds, as 57.5 has an exact binary form and travels as a double.
    EXPECT_EQ(device->percentage, 57.5);
    EXPECT_EQ(device->state, 2u);
}

TEST(UPowerBattery, WithoutUPowerOrWithOneThatDoesNotAnswerInTimeThereIsNothing)
{
    // Has to come before the fake is made, while the name is still free.
    EXPECT_EQ(readWhileTheMainLoopRuns(), std::nullopt) << "nobody owns the name";

    FakeUPower upower({true, 2, 80, 1});
    ASSERT_TRUE(upower.isOnTheBus());
    // Called directly on the main thread, unlike the read above. The name is owned, but the
    // property requests wait for a loop that is not running, so the 300 ms pass.
    EXPECT_EQ(platform::readUPowerDisplayDevice(MessageBus::session, 300ms), std::nullopt)
        << "the main loop, where it answers, is held by the reader";
}

TEST(UPowerBattery, APageGetsTheBatteryUPowerReports)
{
    testing_support::TemporaryDirectory root;
    // Installed for the whole process and pointed at the session bus, where the fake lives; the
    // last line of the test takes it out again.
    platform::DeviceDetails::install(std::make_shared<platform::SystemDeviceDetails>(root.path(), MessageBus::session));
    testing_support::PluginCallPage page({"DevicePlugin"});
    {
        // 25 percent becomes the fraction 0.25, and state 2 reads as not charging. The block ends
        // this fake, which gives up the name before the next one asks for it.
        FakeUPower upower({true, 2, 25, 2});
        ASSERT_TRUE(upower.isOnTheBus());
        auto answer = page.call("Device", "getBatteryInfo");
        ASSERT_TRUE(answer && answer->success);
        EXPECT_EQ(answer->data, *keelson::parseJSON(R"({"batteryLevel": 0.25, "isCharging": false})"));
    }
    {
        // With no battery present the reported 0 percent is not passed on: the page reads a full
        // level, and charging.
        FakeUPower upower({false, 0, 0, 0});
        ASSERT_TRUE(upower.isOnTheBus());
        auto answer = page.call("Device", "getBatteryInfo");
        ASSERT_TRUE(answer && answer->success);
        EXPECT_EQ(answer->data, *keelson::parseJSON(R"({"batteryLevel": 1, "isCharging": true})"))
            << "a desktop without a battery";
    }
    platform::DeviceDetails::install(nullptr);
}

} // namespace
