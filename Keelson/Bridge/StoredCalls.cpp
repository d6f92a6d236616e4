#include "Keelson/Bridge/StoredCalls.h"

namespace keelson {

void KELStoredCalls::save(const KELPluginCallPtr& call)
{
    calls_.lock()->insert_or_assign(call->callbackId(), call);
}

KELPluginCallPtr KELStoredCalls::find(std::string_view callbackId) const
{
    auto calls = calls_.lock();
    auto found = calls->find(callbackId);
    return found == calls->end() ? nullptr : found->second;
}

void KELStoredCalls::release(std::string_view callbackId)
{
    KELPluginCallPtr released;
    auto calls = calls_.lock();
    auto found = calls->find(callbackId);
    if (found != calls->end()) {
        released = std::move(found->second);
        calls->erase(found);
    }
}

void KELStoredCalls::removeAll()
{
    Calls released;
    released.swap(*calls_.lock());
}

} // namespace keelson
