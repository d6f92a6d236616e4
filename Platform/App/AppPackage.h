#pragma once

// The app package: the folder holding the App executable and its Resources/ folder
// (public/, keelson.config.json, Info.json, ...). The running app's package is
// the executable's folder, found from /proc/self/exe, unless configure() named
// another (the --package option).

#include "Platform/App/InfoPlist.h"
#include "Platform/App/PackageFolders.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform {

class AppPackage {
public:
    explicit AppPackage(std::filesystem::path packagePath);
    // A package whose resources need not be its Resources/ subfolder.
    explicit AppPackage(PackageFolders folders);

    // The running app's package. Reads after a configure() see the new package.
    static std::shared_ptr<const AppPackage> main();
    // Makes the package in this folder the running app's. The folder may also be
    // the package's Resources/ folder itself (findPackageFolders).
    static void configure(std::filesystem::path packagePath);

    const std::filesystem::path& packagePath() const { return packagePath_; }
    const std::filesystem::path& resourcesPath() const { return resourcesPath_; }

    // Resources/[subdirectory/]name[.extension] when a file or folder is there
    // ("public" with an empty extension is the web folder). Names and
    // subdirectories that would lead out of Resources/ find nothing.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension,
                                                         std::string_view subdirectory = "") const;

    // Resources/Info.json, read on first use.
    const InfoPlist& infoPlist() const;

private:
    std::filesystem::path packagePath_;
    std::filesystem::path resourcesPath_;
    mutable std::once_flag infoPlistRead_;
    mutable InfoPlist infoPlist_;
};

} // namespace platform
