#pragma once

// The folder a person names for an app package: either the package folder (the one
// holding Resources/) or that Resources/ folder itself. App --package and
// keelson-bundle app-config both take either, so nobody has to remember which one
// wants which.

#include "Platform/Base/Result.h"

#include <filesystem>
#include <string>

namespace platform {

struct PackageFolders {
    std::filesystem::path package; // absolute
    std::filesystem::path resources; // absolute: keelson.config.json, Info.json, public/
};

// The package and resources folders of the named folder. A folder holding Resources/
// is the package; a folder named Resources, or one holding keelson.config.json,
// Info.json or public/, is Resources/ itself. Anything else is an error that names
// the folder, the system's reason when it cannot be read, and what was expected.
Result<PackageFolders, std::string> findPackageFolders(const std::filesystem::path& named);

} // namespace platform
