/*
 * Works out where the app keeps its files and makes those folders on demand. A configured root
 * sits behind a mutex and wins; without one, root() derives the default again on every call from
 * the environment and the bundle identifier. The other folders are built by chaining from root(),
 * so asking for a leaf also makes or restores every folder above it.
 */
#include "Platform/App/DataContainer.h"

#include "Platform/App/AppPackage.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

std::mutex configuredMutex;
std::optional<std::filesystem::path> configuredRoot;

// An environment variable's value when it is set and not empty.
std::optional<std::filesystem::path> environmentPath(const char* name)
{
    const char* value = g_getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::filesystem::path(value);
}

bool isPlainFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string executableName()
{
    // The error-code form does not throw; a link that cannot be read leaves an empty name, and
    // "App" stands in.
    std::error_code error;
    std::string name = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
    return error || name.empty() ? "App" : name;
}

// An absolute, normal form without a trailing separator, so roots compare equal.
std::filesystem::path absoluteFolder(const std::filesystem::path& folder)
{
    // "/data/app/" normalises to a path with an empty filename, so its parent, "/data/app", is
    // taken; "/" has no filename either but is kept whole.
    std::filesystem::path normal = std::filesystem::absolute(folder).lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

// Makes the folder and any missing parents with mode 0700; 0 or the errno value.
int makeFolders(const std::filesystem::path& folder)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored))
        return 0;
    // Parents come first because mkdir makes one level only. The recursion ends at an existing
    // folder, or at "/", which is its own parent.
    if (folder.parent_path() != folder) {
        if (int error = makeFolders(folder.parent_path()))
            return error;
    }
    if (::mkdir(folder.c_str(), 0700) == 0)
        return 0;
    // Saved at once, since the folder check below may change errno. EEXIST with a folder in place
    // means somebody else made it in between, which counts as success.
    int error = errno;
    return error == EEXIST && std::filesystem::is_directory(folder, ignored) ? 0 : error;
}

std::filesystem::path ensureFolder(const std::filesystem::path& folder)
{
    if (int error = makeFolders(folder))
        std::fprintf(stderr, "DataContainer: cannot make the folder %s: %s\n", folder.c_str(), std::strerror(error));
    return folder;
}

} // namespace

void DataContainer::configure(std::optional<std::filesystem::path> root)
{
    if (root)
        root = absoluteFolder(*root);
    std::lock_guard lock(configuredMutex);
    configuredRoot = std::move(root);
}

std::filesystem::path DataContainer::defaultRoot(const std::string& bundleIdentifier)
{
    if (auto overridden = environmentPath("KEELSON_DATA_DIR"))
        return absoluteFolder(*overridden);
    // The identifier becomes one path component; ".." or "a/b" would put the container somewhere
    // else.
    std::string folderName = isPlainFolderName(bundleIdentifier) ? bundleIdentifier : executableName();
    // XDG says a relative XDG_DATA_HOME is to be ignored.
    auto dataHome = environmentPath("XDG_DATA_HOME");
    if (!dataHome || dataHome->is_relative())
        dataHome = std::filesystem::path(g_get_home_dir()) / ".local" / "share";
    return *dataHome / folderName;
}

std::filesystem::path DataContainer::root()
{
    std::optional<std::filesystem::path> root;
    {
        // Only the copy is made under the lock; reading the property list and touching the disk
        // happen after it is released.
        std::lock_guard lock(configuredMutex);
        root = configuredRoot;
    }
    if (!root)
        root = defaultRoot(AppPackage::main()->infoPlist().string(InfoPlistKey::bundleIdentifier).value_or(""));
    return ensureFolder(*root);
}

std::filesystem::path DataContainer::libraryDirectory() { return ensureFolder(root() / "Library"); }

std::filesystem::path DataContainer::cachesDirectory() { return ensureFolder(libraryDirectory() / "Caches"); }

std::filesystem::path DataContainer::preferencesDirectory() { return ensureFolder(libraryDirectory() / "Preferences"); }

std::filesystem::path DataContainer::documentsDirectory() { return ensureFolder(root() / "Documents"); }

} // namespace platform
