#pragma once

// A key-value backend with one file per key in a folder, and an in-memory cache of
// the bytes last read from or written to each file by this process. The cache is
// never invalidated by outside changes to the files.
//
// Keys are used as file names unchanged, so a key that could leave the folder (empty,
// holding "/", ".." or a NUL character) is refused with std::invalid_argument.

#include "Keelson/Store/ConcurrentDictionary.h"
#include "Keelson/Store/KeyValueStoreBackend.h"

#include <filesystem>
#include <memory>
#include <string>

namespace keelson {

class FileStore final : public KeyValueStoreBackend {
public:
    // The process-wide store of this name, in <library directory>/kvstore/<name>,
    // made on first request; later requests share it and its cache. The process stops
    // when the library directory can be neither found nor made.
    static std::shared_ptr<FileStore> with(const std::string& name);

    // A store over this folder with an empty cache, outside the registry. The folder
    // must exist for writes to succeed.
    explicit FileStore(std::filesystem::path baseUrl);

    const std::filesystem::path& baseUrl() const { return baseUrl_; }

    // Drops the cached bytes, then the file; a missing file fails (ENOENT).
    void remove(const std::string& key) override;

private:
    void read(const std::string& key, const Decode& decode) override;
    // The file is replaced atomically; only then are the bytes cached.
    void write(const std::string& key, const Encode& encode) override;

    std::filesystem::path fileFor(const std::string& key) const;

    ConcurrentDictionary<std::string> cache_;
    JSONBytesDecoder decoder_;
    JSONBytesEncoder encoder_;
    std::filesystem::path baseUrl_;
};

} // namespace keelson
