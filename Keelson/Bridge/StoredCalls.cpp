#include "Keelson/Bridge/StoredCalls.h"

namespace keelson {

void KELStoredCalls::save(const KELPluginCallPtr& call)
{
    std::lock_guard lock(mutex_);
    calls_.insert_or_assign(call->callbackId(), call);
}

KELPluginCallPtr KELStoredCalls::find(std::string_view callbackId) const
{
    std::lock_guard lock(mutex_);
    auto found = calls_.find(callbackId);
    return found == calls_.end() ? nullptr : found->second;
}

void KELStoredCalls::release(std::string_view callbackId)
{
    KELPluginCallPtr released;
    std::lock_guard lock(mutex_);
    auto found = calls_.find(callbackId);
    if (found != calls_.end()) {
        released = std::move(found->second);
        calls_.erase(found);
    }
}

void KELStoredCalls::removeAll()
{
    std::map<std::string, KELPluginCallPtr, std::less<>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(calls_);
    }
}

} // namespace keelson
