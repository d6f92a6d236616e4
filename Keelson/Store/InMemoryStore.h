#pragma once

// A key-value backend in a map that lives as long as the object: it never touches
// the disk. Removing a missing key is not a failure.

#include "Keelson/Store/ConcurrentDictionary.h"
#include "Keelson/Store/KeyValueStoreBackend.h"

#include <string>

namespace keelson {

class InMemoryStore final : public KeyValueStoreBackend {
public:
    void remove(const std::string& key) override;

private:
    void read(const std::string& key, const Decode& decode) override;
    void write(const std::string& key, const Encode& encode) override;

    ConcurrentDictionary<std::string> storage_;
    JSONBytesDecoder decoder_;
    JSONBytesEncoder encoder_;
};

} // namespace keelson
