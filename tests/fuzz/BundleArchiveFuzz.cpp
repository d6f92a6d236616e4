// Unpacking arbitrary archive bytes into a bundle folder: whatever the bytes, the
// unpack ends (with a bundle or an error), leaves no staging folder behind and
// writes nothing outside the bundle root.

#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Sandbox {
    Sandbox()
        : root(fs::temp_directory_path() / ("bundle-archive-fuzz-" + std::to_string(::getpid()))),
          defaults(root / "Library" / "Preferences" / "defaults.json")
    {
        fs::remove_all(root);
        fs::create_directories(root / "Documents");
        logger->setLevel(tidewell::LogLevel::silent);
    }

    std::set<std::string> names(const fs::path& folder) const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    fs::path root;
    platform::UserDefaults defaults;
    std::shared_ptr<tidewell::Logger> logger = std::make_shared<tidewell::Logger>("fuzz");
    tidewell::TidewellUpdater updater{logger, defaults, root / "Library", root / "Documents"};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Sandbox sandbox;
    fs::path archive = sandbox.root / "Documents" / "AbCdE12345";
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    try {
        sandbox.updater.saveDownloaded(archive, "AbCdE12345", sandbox.updater.bundleRoot(), true);
    } catch (const std::exception&) {
        // Refusing the bytes is an answer.
    }

    if (sandbox.names(sandbox.root) != std::set<std::string>{"Documents", "Library"})
        std::abort();
    std::set<std::string> library = sandbox.names(sandbox.root / "Library");
    library.erase("Preferences");
    if (library != std::set<std::string>{"NoCloud"} || !sandbox.names(sandbox.updater.stagingRoot()).empty())
        std::abort(); // a staging folder stayed, or an entry escaped it
    fs::remove_all(sandbox.updater.bundleRoot());
    fs::remove_all(sandbox.root / "Documents");
    fs::create_directories(sandbox.root / "Documents");
    return 0;
}
