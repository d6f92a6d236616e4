#pragma once

// The application's own identifier: a random UUID (upper-case text) made the first
// time it is asked for and kept in a key-value store under "KeelsonAppUUID", so it
// stays the same across calls and launches.

#include "Keelson/KeyValueStore.h"

#include <string>

namespace keelson {

class AppUUID {
public:
    static inline const std::string storeKey = "KeelsonAppUUID";

    // From KeyValueStore::standard().
    static std::string getAppUUID();
    // From the given store. A stored value that cannot be read, or that cannot be
    // kept, does not stop the caller: the identifier made is returned all the same.
    static std::string getAppUUID(const KeyValueStore& store);

    AppUUID() = delete;
};

} // namespace keelson
