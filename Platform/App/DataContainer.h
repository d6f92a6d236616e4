#pragma once

// The app's data container, private to the user:
//   root                  --data-dir DIR (configure()), else $KEELSON_DATA_DIR, else
//                         $XDG_DATA_HOME/<CFBundleIdentifier>, else
//                         ~/.local/share/<CFBundleIdentifier>
//   Library/              the library directory
//   Library/Caches/       caches
//   Library/Preferences/  the user-defaults store
//   Documents/            documents
// Each folder is made (mode 0700) the first time it is asked for; asking again is
// cheap and also remakes a folder that was removed meanwhile. A folder that cannot
// be made is still returned, after one line on stderr: the write that follows fails
// with its own error.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class DataContainer {
public:
    DataContainer() = delete;

    // An explicit root, which wins over the environment; nullopt goes back to it.
    static void configure(std::optional<std::filesystem::path> root);

    static std::filesystem::path root();
    static std::filesystem::path libraryDirectory();
    static std::filesystem::path cachesDirectory();
    static std::filesystem::path preferencesDirectory();
    static std::filesystem::path documentsDirectory();

    // Where the root is without configure(), from the environment as it is now.
    // An identifier that is not a plain folder name is replaced by the executable's name.
    static std::filesystem::path defaultRoot(const std::string& bundleIdentifier);
};

} // namespace platform
