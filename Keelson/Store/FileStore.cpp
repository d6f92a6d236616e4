/*
 * Keeps each value as a file of JSON bytes, with a copy in memory that spares later reads the
 * disk. Callers enter through the typed get and set of KeyValueStoreBackend, which pass read and
 * write a closure that does the coding. Every operation first turns its key into a path, so a
 * refused key touches neither cache nor disk. Stores asked for by name come from a registry and
 * share one cache per name.
 */
#include "Keelson/Store/FileStore.h"

#include "Platform/App/DataContainer.h"
#include "Platform/Base/Fatal.h"
#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace keelson {

namespace {

ConcurrentDictionary<std::shared_ptr<FileStore>>& registry()
{
    static ConcurrentDictionary<std::shared_ptr<FileStore>> stores;
    return stores;
}

std::filesystem::path libraryDirectory()
{
    // The container makes the folder when it can; when it could not, it is not there.
    std::filesystem::path library = platform::DataContainer::libraryDirectory();
    // With an error code the test does not throw; a folder that cannot be examined counts as
    // absent.
    std::error_code error;
    if (!std::filesystem::is_directory(library, error))
        platform::fatal(
            "⚡️ ❌ Library URL unable to be accessed or created by the current application. This is an "
            "impossible state.");
    return library;
}

// Two dots are refused anywhere in the key: "a..b" fails, "a.b" passes. A NUL would end the path
// early for the system, so that "a", NUL, "b" would name the file "a".
bool isPlainFileName(const std::string& key)
{
    return !key.empty() && key.find('/') == std::string::npos && key.find("..") == std::string::npos &&
        key.find('\0') == std::string::npos;
}

// The key as a message can show it: a NUL would end the message's text.
std::string printable(const std::string& key)
{
    std::string shown;
    for (char character : key)
        shown += character == '\0' ? std::string("\\0") : std::string(1, character);
    return shown;
}

} // namespace

std::shared_ptr<FileStore> FileStore::with(const std::string& name)
{
    return registry().getOrInsert(name, [&name] {
        std::filesystem::path folder = libraryDirectory() / "kvstore" / name;
        // A folder that cannot be made shows up as the first write's own failure.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        return std::make_shared<FileStore>(folder);
    });
}

FileStore::FileStore(std::filesystem::path baseUrl) : baseUrl_(std::move(baseUrl)) {}

std::filesystem::path FileStore::fileFor(const std::string& key) const
{
    if (!isPlainFileName(key))
        throw std::invalid_argument("Key-value store key \"" + printable(key) +
                                    "\" cannot name a file: keys must be non-empty and hold no \"/\", \"..\" or NUL");
    return baseUrl_ / key;
}

void FileStore::read(const std::string& key, const Decode& decode)
{
    std::filesystem::path file = fileFor(key);
    // A hit that decodes ends the read. If the file's bytes fail to decode as well, that second
    // CodingError reaches the caller and the cache keeps its old entry.
    if (auto cached = cache_.get(key)) {
        try {
            decode(decoder_, *cached);
            return;
        } catch (const CodingError&) {
            // Bytes cached for another type: the file decides.
        }
    }
    std::error_code error;
    // Returning without running decode is what makes get() give nullopt.
    if (!std::filesystem::exists(file, error))
        return;
    auto contents = platform::readWholeFile(file);
    if (!contents)
        throw KeyValueStoreFileError(std::move(contents).error());
    std::string& bytes = *contents;
    // Decoding comes before caching, so bytes that fail are not kept.
    decode(decoder_, bytes);
    cache_.set(key, std::move(bytes));
}

void FileStore::write(const std::string& key, const Encode& encode)
{
    std::filesystem::path file = fileFor(key);
    // Encoding comes first: a value that does not encode leaves the old file and cached bytes as
    // they were.
    std::string bytes = encode(encoder_);
    if (auto failure = platform::writeFileAtomically(file, bytes))
        throw KeyValueStoreFileError(std::move(*failure));
    cache_.set(key, std::move(bytes));
}

void FileStore::remove(const std::string& key)
{
    std::filesystem::path file = fileFor(key);
    // Dropped before the file, so that even after a failed removal the next read goes to the disk.
    cache_.remove(key);
    std::error_code error;
    if (!std::filesystem::remove(file, error)) {
        // The library reports a missing file as false without an error, so ENOENT is filled in
        // here.
        int code = error ? error.value() : ENOENT;
        throw KeyValueStoreFileError(
            platform::Error{"platform.file", code, "remove " + file.string() + ": " + std::strerror(code)});
    }
}

} // namespace keelson
