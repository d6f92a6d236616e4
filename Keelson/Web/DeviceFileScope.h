#pragma once

// The files the file marker ("/_keelson_file_") may serve: the app's own, in its data
// container or its app package. A downloaded bundle or a script injected into the
// page must not read the user's other files (keys, browser profiles) through it.

#include "Platform/Threads/Guarded.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace keelson {

class DeviceFileScope {
public:
    // The absolute file path with symbolic links and ".." resolved, when that lies
    // inside the data container or the app package as they are now; nullopt for any
    // other path, after one log line the first time that path is refused.
    std::optional<std::filesystem::path> admit(const std::filesystem::path& file);

private:
    void logRefusal(const std::filesystem::path& file, const std::optional<std::filesystem::path>& target);

    platform::Guarded<std::set<std::string>> refusalsLogged_;
};

} // namespace keelson
