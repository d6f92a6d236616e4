#include "Keelson/Instance/AppUUID.h"

#include "Platform/Text/Uuid.h"

#include <mutex>

namespace keelson {

std::string AppUUID::getAppUUID() { return getAppUUID(KeyValueStore::standard()); }

std::string AppUUID::getAppUUID(const KeyValueStore& store)
{
    // Two first callers at once must not each make and keep an identifier of their own.
    static std::mutex generation;
    std::lock_guard lock(generation);
    const KeyValueStore::Key<std::string> key{storeKey};
    if (std::optional<std::string> kept = store[key])
        return *kept;
    std::string made = platform::Uuid::random().toString();
    store[key] = made;
    return made;
}

} // namespace keelson
