/*
 * Answers questions about the machine by reading small system files afresh on each call, with
 * nothing cached between calls. Most answers go through firstLine, which joins a relative path to
 * the root and trims the result; the multi-line files are parsed here line by line. Free disk
 * space, locale and battery do not use the root, so a fixture tree has no effect on them.
 */
#include "Platform/App/SystemDeviceDetails.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Store/FileContents.h"

#include <glib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <string_view>

namespace platform {

namespace {

using namespace std::chrono_literals;

// Long enough for UPower to be started on demand, short enough for a page to wait.
constexpr auto batteryTimeOut = 2000ms;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    // The end is inclusive, hence the + 1: for " ab\n" first is 1 and last is 2, giving length 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool hasHypervisorFlag(const std::string& cpuinfo)
{
    std::istringstream lines(cpuinfo);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("flags"))
            continue;
        // Comparing whole words keeps a longer flag that merely contains the text from matching.
        // Without a colon, npos + 1 wraps to 0 and the whole line is scanned.
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string word; words >> word;)
            if (word == "hypervisor")
                return true;
    }
    return false;
}

// Names virtual machines' firmware gives as the maker or the product.
bool namesVirtualMachine(std::string_view name)
{
    static constexpr std::array<std::string_view, 10> known{"QEMU", "KVM",   "VMware",    "VirtualBox",      "innotek",
                                                            "Xen",  "Bochs", "Parallels", "Virtual Machine", "BHYVE"};
    // A case-sensitive substring search, because firmware often puts other words around the name.
    // An empty name matches nothing.
    for (std::string_view part : known)
        if (name.find(part) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

SystemDeviceDetails::SystemDeviceDetails(std::filesystem::path root, MessageBus batteryBus)
    : root_(std::move(root)), batteryBus_(batteryBus)
{
}

std::optional<std::string> SystemDeviceDetails::firstLine(const std::filesystem::path& relative) const
{
    auto contents = readWholeFile(root_ / relative);
    if (!contents)
        return std::nullopt;
    // Without a newline find gives npos, and substr then takes the whole text. A blank first line
    // yields nullopt even when later lines hold text.
    auto line = trimmed(std::string_view(*contents).substr(0, contents->find('\n')));
    if (line.empty())
        return std::nullopt;
    return std::string(line);
}

std::string SystemDeviceDetails::operatingSystemVersion() const
{
    for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
        // The first file that can be read decides: if it lacks VERSION_ID the answer is empty, and
        // the second file is not tried.
        if (auto contents = readWholeFile(root_ / file))
            return osReleaseValue(*contents, "VERSION_ID").value_or("");
    }
    return "";
}

std::optional<std::string> SystemDeviceDetails::model() const { return firstLine("sys/class/dmi/id/product_name"); }

std::optional<std::string> SystemDeviceDetails::manufacturer() const
{
    return firstLine("sys/class/dmi/id/sys_vendor");
}

bool SystemDeviceDetails::isVirtual() const
{
    if (auto cpuinfo = readWholeFile(root_ / "proc/cpuinfo"); cpuinfo && hasHypervisorFlag(*cpuinfo))
        return true;
    if (firstLine("sys/hypervisor/type"))
        return true;
    return namesVirtualMachine(manufacturer().value_or("")) || namesVirtualMachine(model().value_or(""));
}

std::string SystemDeviceDetails::hostName() const { return firstLine("proc/sys/kernel/hostname").value_or(""); }

std::optional<std::uint64_t> SystemDeviceDetails::residentMemoryBytes() const
{
    // statm: total size, then resident set, in pages.
    auto statm = readWholeFile(root_ / "proc/self/statm");
    if (!statm)
        return std::nullopt;
    std::istringstream fields(*statm);
    std::uint64_t size = 0, resident = 0;
    if (!(fields >> size >> resident))
        return std::nullopt;
    // The kernel counts pages, so 2500 resident pages of 4096 bytes give 10240000 bytes.
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::uint64_t> SystemDeviceDetails::freeDiskBytes(const std::filesystem::path& folder) const
{
    struct statvfs fileSystem {};
    if (statvfs(folder.c_str(), &fileSystem) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for privileged users and is counted in units of
    // f_frsize, not f_bsize. The cast comes first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
}

Locale SystemDeviceDetails::locale() const { return Locale::current(); }

std::optional<BatteryState> SystemDeviceDetails::battery() const
{
    auto device = readUPowerDisplayDevice(batteryBus_, batteryTimeOut);
    return device ? batteryStateOf(*device) : std::nullopt;
}

std::optional<std::string> osReleaseValue(const std::string& osRelease, const std::string& key)
{
    std::istringstream lines(osRelease);
    for (std::string line; std::getline(lines, line);) {
        // The "=" belongs to the prefix, so that asking for VERSION does not stop at a VERSION_ID
        // line.
        if (!line.starts_with(key + "="))
            continue;
        // g_shell_unquote returns a new string, or null when the quotes do not match; such a line
        // ends the search with nullopt.
        GlibText value(g_shell_unquote(line.c_str() + key.size() + 1, nullptr));
        return value ? std::optional<std::string>(value.get()) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace platform
