#pragma once

// The bridge's kept calls, by callback identifier, under one lock of their own that
// is held only for the single operation. Released calls are let go after the lock:
// destroying a call destroys its answer handlers, whatever they hold.

#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/Threads/Guarded.h"

#include <map>
#include <string>
#include <string_view>

namespace keelson {

class StoredCalls {
public:
    // Replaces a call stored under the same identifier.
    void save(const KELPluginCallPtr& call);
    KELPluginCallPtr find(std::string_view callbackId) const;
    void release(std::string_view callbackId);
    void removeAll();

private:
    using Calls = std::map<std::string, KELPluginCallPtr, std::less<>>;
    platform::Guarded<Calls> calls_;
};

} // namespace keelson
