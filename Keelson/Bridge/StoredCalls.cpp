/*
 * Saves, finds and releases kept calls, taking the lock anew in each method; find returns a shared
 * pointer, so a call found stays usable after its release.
 */
#include "Keelson/Bridge/StoredCalls.h"

namespace keelson {

void StoredCalls::save(const KELPluginCallPtr& call) { calls_.lock()->insert_or_assign(call->callbackId(), call); }

KELPluginCallPtr StoredCalls::find(std::string_view callbackId) const
{
    auto calls = calls_.lock();
    auto found = calls->find(callbackId);
    return found == calls->end() ? nullptr : found->second;
}

void StoredCalls::release(std::string_view callbackId)
{
    // Declared before the lock so that it is destroyed after it: locals go in reverse order.
    KELPluginCallPtr released;
    auto calls = calls_.lock();
    auto found = calls->find(callbackId);
    if (found != calls->end()) {
        released = std::move(found->second);
        calls->erase(found);
    }
}

void StoredCalls::removeAll()
{
    Calls released;
    // The temporary lock ends with this statement, before the swapped-out calls are destroyed.
    released.swap(*calls_.lock());
}

} // namespace keelson
