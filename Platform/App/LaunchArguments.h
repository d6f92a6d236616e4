#pragma once

// The command-line options that place the app package and the data container:
//   --package DIR    or --package=DIR     the app package folder (AppPackage)
//   --data-dir DIR   or --data-dir=DIR    the data container root (DataContainer)
// extract() takes them out of argv before GTK's own option parser sees it. The
// value of the separate form is the next argument, whatever it looks like; a
// repeated option keeps its last value; scanning stops at "--".

#include "Platform/Base/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct LaunchArguments {
    std::optional<std::filesystem::path> packagePath;
    std::optional<std::filesystem::path> dataDirectory;

    // The options found, or the text of an error (an option without a value).
    // Removes the options from argv, shrinks argc and keeps argv[argc] null; on an
    // error argv is left as it was.
    static Result<LaunchArguments, std::string> extract(int& argc, char** argv);

    // Configures AppPackage and DataContainer with the options given.
    void apply() const;
};

} // namespace platform
