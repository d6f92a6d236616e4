/*
 * Picks the backend: a suite name gives the shared file store of that name, no name a new
 * in-memory store.
 */
#include "Keelson/KeyValueStore.h"

namespace keelson {

namespace {

std::shared_ptr<KeyValueStoreBackend> backendOf(const KeyValueStore::Backend& type)
{
    if (type.suiteName)
        return FileStore::with(*type.suiteName);
    return std::make_shared<InMemoryStore>();
}

} // namespace

KeyValueStore::KeyValueStore(const Backend& type) : backend_(backendOf(type)) {}

KeyValueStore::KeyValueStore(const std::string& suiteName) : KeyValueStore(Backend::persistent(suiteName)) {}

KeyValueStore& KeyValueStore::standard()
{
    // Shares its backend, cache included, with stores made for the suite "standard".
    static KeyValueStore store(FileStore::with("standard"));
    return store;
}

} // namespace keelson
