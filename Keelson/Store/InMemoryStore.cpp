/*
 * Keeps encoded JSON text rather than objects; a value that fails to encode leaves the earlier
 * entry in place.
 */
#include "Keelson/Store/InMemoryStore.h"

namespace keelson {

void InMemoryStore::read(const std::string& key, const Decode& decode)
{
    if (auto bytes = storage_.get(key))
        decode(decoder_, *bytes);
}

void InMemoryStore::write(const std::string& key, const Encode& encode) { storage_.set(key, encode(encoder_)); }

void InMemoryStore::remove(const std::string& key) { storage_.remove(key); }

} // namespace keelson
