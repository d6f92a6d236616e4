// Instance configuration from arbitrary files: an even first byte makes the rest
// the package's keelson.config.json, an odd one its config.xml. Reading, building
// and querying the configuration must never fail, and normalising must always
// leave a usable origin.

#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Keelson/Log/KELLog.h"
#include "Platform/App/AppPackage.h"
#include "Platform/Web/WebViewSchemes.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// One package folder for the whole run, with a web folder and both files.
const fs::path& packageFolder()
{
    // The static initialiser runs on the first call alone, so every input reuses one folder. GLib
    // replaces the XXXXXX with a unique suffix, which keeps parallel runs apart.
    static const fs::path folder = [] {
        char* made = g_dir_make_tmp("configuration-fuzz-XXXXXX", nullptr);
        if (!made)
            std::abort();
        fs::path path = made;
        g_free(made);
        fs::create_directories(path / "Resources" / "public");
        std::atexit([] { fs::remove_all(packageFolder()); });
        return path;
    }();
    return folder;
}

void writeFile(const fs::path& file, std::string_view contents)
{
    // Truncating drops the tail of a longer earlier input, and the temporary stream closes at the
    // end of the statement, so the bytes are on file before the configuration is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there is no selector, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    keelson::KELLog::setEnableLogging(false);
    std::string_view contents(reinterpret_cast<const char*>(data) + 1, size - 1);
    fs::path resources = packageFolder() / "Resources";
    // Bit 0 picks the file and bit 1 becomes the flag given to make: a first byte of 3 fuzzes
    // config.xml with the flag true, 4 the JSON file with it false.
    bool json = data[0] % 2 == 0;
    // Both files are rewritten each time, the other with a minimal document, so that a result
    // depends on the current input alone.
    writeFile(resources / "keelson.config.json", json ? contents : std::string_view("{}"));
    writeFile(resources / "config.xml", json ? std::string_view("<widget/>") : contents);

    auto descriptor = keelson::KELInstanceDescriptor::makeDefault(platform::AppPackage(packageFolder()));
    // The folder and both files exist, so configFileInvalid is the one warning bit that bad
    // contents may set.
    check((descriptor->warnings & ~keelson::InstanceWarning::configFileInvalid) == 0);
    descriptor->logWarnings();
    bool deployDisabled = descriptor->deployDisabled();

    auto configuration = keelson::KELInstanceConfiguration::make(*descriptor, data[0] & 2);
    // The test for a value comes first because this line and the next dereference urlScheme.
    check(descriptor->urlScheme && !platform::webViewHandlesScheme(*descriptor->urlScheme));
    check(configuration->localURL().scheme() == *descriptor->urlScheme);
    check(configuration->deployDisabled() == deployDisabled);
    check(!descriptor->serverURL || platform::Url::parse(*descriptor->serverURL));

    // These results are dropped: the queries only have to return without crashing or throwing.
    configuration->appStartFileURL();
    configuration->appStartServerURL();
    configuration->errorPathURL();
    configuration->shouldAllowNavigationTo("www.example.com");
    configuration->getPluginConfig("KeelsonUpdater")->getInt("periodCheckDelay", 0);
    configuration->getPluginConfigValue("KeelsonUpdater", "channel");
    configuration->getString("appId");
    configuration->updatingAppLocation(platform::Url::fileUrl(resources))->appStartFileURL();
    return 0;
}
