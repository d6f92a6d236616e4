/*
 * Holds the running app's package in one mutex-guarded slot and finds files below a package's
 * resources folder. The first call to main() fills the slot from the executable's folder unless
 * configure() has filled it already, and a later configure() swaps in a new package. Callers share
 * ownership, so a package they hold outlives such a swap. Resource lookups work on the paths
 * alone, while Info.json is read once per package.
 */
#include "Platform/App/AppPackage.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace platform {

namespace {

// A failed link read is reported on stderr and falls back to the working directory, so callers
// always get a folder to work with.
std::filesystem::path executableFolder()
{
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "AppPackage: cannot find the running executable: %s\n", error.message().c_str());
        return std::filesystem::current_path();
    }
    return executable.parent_path();
}

struct MainPackage {
    std::mutex mutex;
    std::shared_ptr<const AppPackage> package;
};

MainPackage& mainPackage()
{
    static MainPackage shared;
    return shared;
}

// A relative path that stays below its starting folder: no root, no "..".
bool staysInside(const std::filesystem::path& relative)
{
    if (relative.has_root_path())
        return false;
    for (const auto& part : relative.lexically_normal())
        if (part == "..")
            return false;
    return true;
}

} // namespace

// resourcesPath_ is built from the member packagePath_, since the parameter has been moved from by
// then; packagePath_ must stay declared first.
AppPackage::AppPackage(std::filesystem::path packagePath)
    : packagePath_(std::move(packagePath)), resourcesPath_(packagePath_ / "Resources")
{
}

AppPackage::AppPackage(PackageFolders folders)
    : packagePath_(std::move(folders.package)), resourcesPath_(std::move(folders.resources))
{
}

std::shared_ptr<const AppPackage> AppPackage::main()
{
    MainPackage& shared = mainPackage();
    std::lock_guard lock(shared.mutex);
    // Creating the package under the lock makes threads that race on the first call share one
    // package, and so one reading of Info.json.
    if (!shared.package)
        shared.package = std::make_shared<AppPackage>(executableFolder());
    return shared.package;
}

void AppPackage::configure(std::filesystem::path packagePath)
{
    // A folder that is neither form stays the package as named: its files are missing
    // and say so where they are read.
    auto folders = findPackageFolders(packagePath);
    auto package = folders ? std::make_shared<AppPackage>(std::move(*folders))
                           : std::make_shared<AppPackage>(std::filesystem::absolute(packagePath));
    MainPackage& shared = mainPackage();
    std::lock_guard lock(shared.mutex);
    shared.package = std::move(package);
}

std::optional<std::filesystem::path> AppPackage::pathForResource(std::string_view name, std::string_view extension,
                                                                 std::string_view subdirectory) const
{
    if (name.empty())
        return std::nullopt;
    std::string fileName(name);
    if (!extension.empty())
        fileName += "." + std::string(extension);
    std::filesystem::path relative = std::filesystem::path(subdirectory) / fileName;
    // The check runs on the joined path, so it covers both parts: "a/../b" normalises to "b" and
    // passes, "a/../../b" becomes "../b" and is refused.
    if (!staysInside(relative))
        return std::nullopt;
    std::filesystem::path candidate = resourcesPath() / relative;
    std::error_code error;
    // With the error code given, a path that cannot be examined counts as not found instead of
    // throwing.
    if (!std::filesystem::exists(candidate, error))
        return std::nullopt;
    return candidate;
}

const InfoPlist& AppPackage::infoPlist() const
{
    std::call_once(infoPlistRead_, [this] { infoPlist_ = InfoPlist::load(resourcesPath() / "Info.json"); });
    return infoPlist_;
}

} // namespace platform
