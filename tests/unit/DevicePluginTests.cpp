// The device plugin on the whole runtime of the simulated device, its readings
// filled in through the headless device details (or, for the locale, read from the
// environment by the system's): what each method answers, what stands in for a
// reading the machine does not give, and an identifier that stays across launches.

#include "Keelson/JS/JSONText.h"
#include "Platform/App/DataContainer.h"
#include "Platform/App/SystemDeviceDetails.h"
#include "Platform/Headless/HeadlessDeviceDetails.h"
#include "tests/support/ClearedEnvironment.h"
#include "tests/support/PluginCallPage.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace keelson;
using platform::headless::DeviceReadings;
using platform::headless::HeadlessDeviceDetails;
using testing_support::PluginCallPage;

namespace {

// The text must be valid JSON, because the parse result is dereferenced without a check.
JSValue json(const std::string& text) { return *parseJSON(text); }

class DevicePlugin : public testing::Test {
protected:
    // The page is a member and so already built when this runs. A test can therefore set readings
    // at any time before its call, and change them between calls.
    void SetUp() override { platform::DeviceDetails::install(details); }
    // The installed details are shared by the whole process, so they are taken out again to keep
    // one test's readings from reaching the next.
    void TearDown() override { platform::DeviceDetails::install(nullptr); }

    // The answer's data; fails the test when the call was not resolved.
    std::optional<JSValue> resolved(const std::string& method)
    {
        // EXPECT is used because ASSERT needs a function that returns void. A call that got no
        // answer at all therefore fails here and gives nullopt, which then also differs from the
        // expected JSON.
        auto answer = page.call("Device", method);
        EXPECT_TRUE(answer && answer->success) << method;
        return answer ? answer->data : std::nullopt;
    }

    std::shared_ptr<HeadlessDeviceDetails> details = std::make_shared<HeadlessDeviceDetails>();
    PluginCallPage page{{"DevicePlugin"}};
};

TEST_F(DevicePlugin, GetInfoAnswersTheMachinesReadings)
{
    DeviceReadings readings;
    readings.operatingSystemVersion = "12";
    readings.model = "ThinkPad X1";
    readings.manufacturer = "LENOVO";
    readings.isVirtual = true;
    readings.hostName = "player-desk";
    readings.residentMemoryBytes = 123456789;
    // Free space is given per folder, and the one figure for the container's root supplies both
    // diskFree and realDiskFree. It is above 4294967296, so a value cut to 32 bits would show.
    readings.freeDiskBytes = {{platform::DataContainer::root(), 5000000000}};
    details->set(readings);

    // Whole objects are compared, so an additional key fails the test as surely as a wrong value.
    EXPECT_EQ(resolved("getInfo"), json(R"({"name": "player-desk", "model": "ThinkPad X1", "platform": "linux",
        "operatingSystem": "linux", "osVersion": "12", "manufacturer": "LENOVO", "isVirtual": true,
        "memUsed": 123456789, "diskFree": 5000000000, "realDiskFree": 5000000000})"));
}

TEST_F(DevicePlugin, ReadingsTheMachineDoesNotGiveAreUnknownOrLeftOut)
{
    // Three outcomes are told apart: a missing model or manufacturer becomes "unknown", an empty
    // version stays an empty string, and missing memory or disk figures drop their keys
    // altogether.
    DeviceReadings readings;
    readings.operatingSystemVersion = "";
    readings.model = std::nullopt;
    readings.manufacturer = std::nullopt;
    readings.hostName = "box";
    readings.residentMemoryBytes = std::nullopt;
    details->set(readings); // no free space known for any folder

    EXPECT_EQ(resolved("getInfo"), json(R"({"name": "box", "model": "unknown", "platform": "linux",
        "operatingSystem": "linux", "osVersion": "", "manufacturer": "unknown", "isVirtual": false})"));
}

TEST_F(DevicePlugin, TheBatteryIsFullAndChargingWithoutOneAndAsReportedWithOne)
{
    struct Case {
        std::optional<platform::BatteryState> battery;
        const char* answer;
    };
    // The first row has no battery, as on a desktop machine, and must look like one that is full
    // and plugged in. The other two pass level and charging state through unchanged.
    const Case cases[] = {
        {std::nullopt, R"({"batteryLevel": 1, "isCharging": true})"},
        {platform::BatteryState{0.42, false}, R"({"batteryLevel": 0.42, "isCharging": false})"},
        {platform::BatteryState{0.9, true}, R"({"batteryLevel": 0.9, "isCharging": true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Fresh readings in each round keep a value of the previous case from carrying over.
        DeviceReadings readings;
        readings.battery = c.battery;
        details->set(readings);
        EXPECT_EQ(resolved("getBatteryInfo"), json(c.answer));
    }
}

TEST_F(DevicePlugin, TheLanguageCodeAndTagComeFromTheLocale)
{
    struct Case {
        platform::Locale locale;
        const char* code;
        const char* tag;
    };
    // The tag is language and region joined by a hyphen, with the region allowed to be numeric, as
    // in "es-419". Without a region there is no hyphen either, so "fr" serves as both code and
    // tag.
    const Case cases[] = {
        {{"en", "US"}, "en", "en-US"},
        {{"de", "AT"}, "de", "de-AT"},
        {{"es", "419"}, "es", "es-419"},
        {{"fr", std::nullopt}, "fr", "fr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        DeviceReadings readings;
        readings.locale = c.locale;
        details->set(readings);
        EXPECT_EQ(resolved("getLanguageCode"), json(R"({"value": ")" + std::string(c.code) + R"("})"));
        EXPECT_EQ(resolved("getLanguageTag"), json(R"({"value": ")" + std::string(c.tag) + R"("})"));
    }
}

TEST_F(DevicePlugin, TheSystemsLocaleFollowsTheEnvironmentAndCIsEnglish)
{
    // Takes the place of the headless details from SetUp for this test; TearDown removes whichever
    // is installed.
    platform::DeviceDetails::install(std::make_shared<platform::SystemDeviceDetails>());
    // Without this the locale of the machine running the tests would decide the answers.
    testing_support::ClearedEnvironment cleared{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    g_setenv("LANG", "pt_BR.UTF-8", TRUE);
    // LC_MESSAGES outranks LANG, so German wins over Portuguese. The tag drops the encoding and
    // turns the underscore into a hyphen: "de_AT.UTF-8" gives "de-AT".
    g_setenv("LC_MESSAGES", "de_AT.UTF-8", TRUE);
    EXPECT_EQ(resolved("getLanguageTag"), json(R"({"value": "de-AT"})"));
    // LC_ALL outranks both variables above. The page is not relaunched, so the changed answer also
    // shows that the environment is read again after the first call.
    g_setenv("LC_ALL", "C", TRUE);
    EXPECT_EQ(resolved("getLanguageCode"), json(R"({"value": "en"})"));
    EXPECT_EQ(resolved("getLanguageTag"), json(R"({"value": "en"})"));
}

TEST_F(DevicePlugin, TheIdentifierStaysTheSameAcrossCallsAndLaunchesOfOneDataContainer)
{
    // Must outlive the pointers taken below, which point into this answer.
    auto first = resolved("getId");
    ASSERT_TRUE(first);
    const auto* object = first->as<JSObject>();
    ASSERT_TRUE(object && object->find("identifier"));
    const auto* identifier = object->find("identifier")->as<std::string>();
    ASSERT_TRUE(identifier);
    EXPECT_TRUE(g_uuid_string_is_valid(identifier->c_str())) << *identifier;
    EXPECT_EQ(resolved("getId"), first);

    // The relaunch keeps the data container, so only an identifier that was stored can match the
    // first one.
    page.relaunch();
    EXPECT_EQ(resolved("getId"), first) << "kept in the app's store across launches";

    // A second page stands for a separate installation, which must not share the stored
    // identifier.
    PluginCallPage otherInstall{{"DevicePlugin"}};
    auto other = otherInstall.call("Device", "getId");
    ASSERT_TRUE(other && other->success);
    EXPECT_NE(other->data, first) << "another data container, another identifier";
}

} // namespace
