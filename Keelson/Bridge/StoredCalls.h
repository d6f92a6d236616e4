#pragma once

// The bridge's kept calls, by callback identifier, under one lock of their own that
// is held only for the single operation. Released calls are let go after the lock:
// destroying a call destroys its answer handlers, whatever they hold.

#include "Keelson/Plugin/KELPluginCall.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace keelson {

class KELStoredCalls {
public:
    // Replaces a call stored under the same identifier.
    void save(const KELPluginCallPtr& call);
    KELPluginCallPtr find(std::string_view callbackId) const;
    void release(std::string_view callbackId);
    void removeAll();

private:
    mutable std::mutex mutex_;
    std::map<std::string, KELPluginCallPtr, std::less<>> calls_;
};

} // namespace keelson
