// The Linux machine's device details read from fixture trees laid out as / is
// (os-release, DMI, cpuinfo, the kernel's host name, statm), UPower's display
// device read into a battery, and one read of this machine itself, checked for
// its shape where the values are the machine's own.

#include "Platform/App/Device.h"
#include "Platform/App/SystemDeviceDetails.h"
#include "Platform/App/UPowerBattery.h"
#include "tests/support/FileWriting.h"
#include "tests/support/TemporaryDirectory.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using platform::BatteryState;
using platform::SystemDeviceDetails;
using testing_support::writeFile;

namespace {

// Each test gets its own empty tree. The root is declared before the details because members are
// initialised in that order and the details take its path. Tests write their files after the
// details exist, so readings must come from the disk when asked for, not at construction.
class FixtureMachine : public testing::Test {
protected:
    // Paths are given without a leading slash: joining an absolute path would discard the root and
    // point at the real machine's file.
    void write(const std::string& relative, const std::string& content) { writeFile(root.path() / relative, content); }

    testing_support::TemporaryDirectory root;
    SystemDeviceDetails details{root.path()};
};

TEST_F(FixtureMachine, ReadsTheVersionModelMakerHostAndMemory)
{
    write("etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
          "VERSION_ID=\"12\"\nID=debian\n");
    write("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n");
    // The padding on both sides and the line break must be trimmed from the value.
    write("sys/class/dmi/id/sys_vendor", "  LENOVO \n");
    write("proc/sys/kernel/hostname", "player-desk\n");
    write("proc/self/statm", "51200 2500 800 10 0 3000 0\n");

    EXPECT_EQ(details.operatingSystemVersion(), "12");
    EXPECT_EQ(details.model(), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(details.manufacturer(), "LENOVO");
    EXPECT_EQ(details.hostName(), "player-desk");
    // The second field of statm is the resident size in pages, here 2500. With pages of 4096 bytes
    // that is 10,240,000 bytes; asking sysconf keeps the test right on machines with other page
    // sizes.
    EXPECT_EQ(details.residentMemoryBytes(), 2500u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_FALSE(details.isVirtual());
}

// Absence takes two forms: the version and host name become empty strings, the other readings
// nullopt.
TEST_F(FixtureMachine, FilesThatAreMissingBlankOrBrokenGiveNothing)
{
    // A file holding only a line break counts as no maker at all, the same as the product name
    // file that is never written.
    write("sys/class/dmi/id/sys_vendor", "\n");
    write("proc/self/statm", "garbage\n");

    EXPECT_EQ(details.operatingSystemVersion(), "");
    EXPECT_EQ(details.model(), std::nullopt);
    EXPECT_EQ(details.manufacturer(), std::nullopt);
    EXPECT_EQ(details.hostName(), "");
    EXPECT_EQ(details.residentMemoryBytes(), std::nullopt);
    EXPECT_FALSE(details.isVirtual());
    // An unknown folder gives nullopt, which keeps it distinct from a full disk with 0 bytes free.
    EXPECT_EQ(details.freeDiskBytes(root.path() / "no-such-folder"), std::nullopt);
}

TEST_F(FixtureMachine, TheVersionIsReadFromUsrLibWhenEtcHasNoOsRelease)
{
    write("usr/lib/os-release", "ID=arch\nVERSION_ID='2024.01'\n");
    EXPECT_EQ(details.operatingSystemVersion(), "2024.01");
}

TEST(OsRelease, ValuesAreUnquotedAsAShellWould)
{
    struct Case {
        const char* text;
        std::optional<std::string> version;
    };
    // The key must match the whole name at the start of a line, so MY_VERSION_ID=7 is passed over
    // and 8 is found, and VERSION does not stand in for VERSION_ID. Backslash escapes inside
    // double quotes are resolved, a last line needs no line break, and an unclosed quote yields no
    // value.
    const Case cases[] = {
        {"VERSION_ID=12\n", "12"},
        {"VERSION_ID=\"22.04\"\n", "22.04"},
        {"VERSION_ID='39'", "39"},
        {"VERSION_ID=\"a \\\"b\\\"\"\n", "a \"b\""},
        {"MY_VERSION_ID=7\nVERSION_ID=8\n", "8"},
        {"VERSION=12 (bookworm)\n", std::nullopt},
        {"VERSION_ID=\"unterminated\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::osReleaseValue(c.text, "VERSION_ID"), c.version);
    }
}

TEST(VirtualMachine, IsToldByTheCpuFlagTheKernelOrTheFirmwaresName)
{
    struct Case {
        const char* file;
        const char* content;
        bool isVirtual;
    };
    // Each row writes a single file, so one sign is enough to tell a virtual machine. In cpuinfo
    // the word counts only as an entry of the flags line: "hypervisor-ready" in a model name
    // proves nothing.
    const Case cases[] = {
        {"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme de pse hypervisor lahf_lm\n", true},
        {"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme de pse lahf_lm\n", false},
        {"proc/cpuinfo", "model name\t: hypervisor-ready CPU\nflags\t\t: fpu\n", false},
        {"sys/hypervisor/type", "xen\n", true},
        {"sys/class/dmi/id/sys_vendor", "QEMU\n", true},
        {"sys/class/dmi/id/product_name", "VirtualBox\n", true},
        {"sys/class/dmi/id/product_name", "VMware Virtual Platform\n", true},
        {"sys/class/dmi/id/product_name", "Virtual Machine\n", true},
        {"sys/class/dmi/id/product_name", "Precision 5570\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.content);
        // A fresh tree for each row; in a shared one the first row's cpuinfo would still mark
        // later machines as virtual.
        testing_support::TemporaryDirectory root;
        writeFile(root.path() / c.file, c.content);
        EXPECT_EQ(SystemDeviceDetails(root.path()).isVirtual(), c.isVirtual);
    }
}

TEST(UPowerDisplayDevice, StandsForABatteryOnlyWhenItIsAPresentBattery)
{
    struct Case {
        platform::UPowerDisplayDevice device;
        std::optional<BatteryState> battery;
    };
    // Devices are filled by position, with the percentage third and the state fourth. The level is
    // the percentage over 100, capped at 1, so 42 gives 0.42 and 130 gives 1. The flag beside it
    // is true for states 1, 4 and 5 and false for 2, 3 and 6.
    const Case cases[] = {
        {{false, 0, 0, 0}, std::nullopt}, // a desktop: nothing present
        {{false, 2, 50, 2}, std::nullopt}, // a battery bay, empty
        {{true, 1, 100, 0}, std::nullopt}, // line power is no battery
        {{true, 2, 42, 2}, BatteryState{0.42, false}},
        {{true, 2, 80, 1}, BatteryState{0.8, true}},
        {{true, 2, 100, 4}, BatteryState{1, true}}, // full on the charger
        {{true, 2, 60, 5}, BatteryState{0.6, true}}, // pending charge
        {{true, 2, 3, 3}, BatteryState{0.03, false}},
        {{true, 2, 130, 6}, BatteryState{1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device.percentage) + "% state " + std::to_string(c.device.state));
        EXPECT_EQ(platform::batteryStateOf(c.device), c.battery);
    }
}

TEST(ThisMachine, AnswersEveryReadingInItsShape)
{
    // Without a root argument the details read the running machine, so the checks compare with
    // other sources or test only ranges.
    SystemDeviceDetails details;
    EXPECT_EQ(details.operatingSystemVersion(), platform::operatingSystemVersion()) << "as the updater reports it";
    EXPECT_EQ(details.hostName(), g_get_host_name());
    // A missing reading becomes 0 and fails the comparison, so this one is required, unlike the
    // model and battery below.
    EXPECT_GT(details.residentMemoryBytes().value_or(0), 1u << 20) << "a test program takes more than a megabyte";
    EXPECT_GT(details.freeDiskBytes(g_get_tmp_dir()).value_or(0), 0u);
    if (auto model = details.model())
        EXPECT_FALSE(model->empty());
    // No system bus under the test runner, or a machine without a battery, both mean none.
    if (auto battery = details.battery()) {
        // The level is a fraction from 0 to 1, not a percentage.
        EXPECT_GE(battery->level, 0);
        EXPECT_LE(battery->level, 1);
    }
}

} // namespace
