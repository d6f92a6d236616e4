/*
 * Compares the application's version with the one noted in the key-value store, notes the current
 * one while dropping the stored bundle path, and turns a stored path into a folder under the
 * present library directory. Failures to read the store count as missing values, so none of them
 * reaches the caller.
 */
#include "Keelson/Instance/InstalledBundle.h"

namespace keelson {

namespace {

// Works only with a callable whose result can be made from nullopt, such as an optional.
template <typename Read>
auto ignoringFailures(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> storedText(const KeyValueStore& store, const std::string& key)
{
    return ignoringFailures([&] { return store.get<std::string>(key); });
}

} // namespace

bool isNewBinary(const platform::InfoPlist& infoPlist, const KeyValueStore& store)
{
    auto code = infoPlist.string(platform::InfoPlistKey::bundleVersion);
    auto name = infoPlist.string(platform::InfoPlistKey::shortVersion);
    // Without both versions there is nothing to compare, so the binary does not count as new.
    if (!code || !name)
        return false;
    auto lastCode = storedText(store, InstalledBundleKey::lastBinaryVersionCode);
    auto lastName = storedText(store, InstalledBundleKey::lastBinaryVersionName);
    // A store with no version noted, as on a first start, counts as new, and so does a change in
    // either value alone: code "5" to "6" under the same name is enough.
    return !lastCode || !lastName || *lastCode != *code || *lastName != *name;
}

void forgetBundleOfOldBinary(const platform::InfoPlist& infoPlist, const KeyValueStore& store)
{
    auto code = infoPlist.string(platform::InfoPlistKey::bundleVersion);
    auto name = infoPlist.string(platform::InfoPlistKey::shortVersion);
    if (!code || !name)
        return;
    try {
        store.set(InstalledBundleKey::lastBinaryVersionCode, *code);
        store.set(InstalledBundleKey::lastBinaryVersionName, *name);
        store.remove(InstalledBundleKey::serverBasePath);
    } catch (const std::exception&) {
        // The next start finds the old versions and tries again.
    }
}

std::optional<std::filesystem::path> installedBundleFolder(const KeyValueStore& store,
                                                           const std::filesystem::path& libraryDirectory)
{
    auto stored = storedText(store, InstalledBundleKey::serverBasePath);
    if (!stored || stored->empty())
        return std::nullopt;
    // Only the folder's name counts: the library's own place may differ from the
    // one the path was stored under.
    auto name = std::filesystem::path(*stored).lexically_normal().filename();
    // A path ending in a slash has an empty filename: "/old/snap1/" becomes "/old/snap1" by
    // parent_path() and gives "snap1".
    if (name.empty())
        name = std::filesystem::path(*stored).lexically_normal().parent_path().filename();
    // "." and ".." would lead to the snapshots folder itself or its parent instead of a bundle in
    // it.
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    // The path is only put together; whether the folder exists is left to the caller.
    return libraryDirectory / "NoCloud" / "harrow_built_snapshots" / name;
}

} // namespace keelson
