#include "Platform/App/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
    ObserverToken token;
    std::optional<std::string> name;
    Block block;
    Queue* queue;
    const void* owner;
    // Set on removal, so a post already under way skips an observer removed meanwhile.
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: a queue's thread may still let the last owner of an
    // observer go, and with it remove the observer, while the process exits.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name, Block block, Queue* queue,
                                              const void* owner)
{
    auto observers = observers_.lock();
    auto entry = std::make_shared<Entry>();
    entry->token = observers->nextToken++;
    entry->name = std::move(name);
    entry->block = std::move(block);
    entry->queue = queue;
    entry->owner = owner;
    observers->entries.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    std::erase_if(observers_.lock()->entries, [token](const auto& entry) {
        if (entry->token != token)
            return false;
        entry->removed = true;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* owner, const std::optional<std::string>& name)
{
    if (!owner)
        return;
    std::erase_if(observers_.lock()->entries, [&](const auto& entry) {
        if (entry->owner != owner || (name && entry->name != name))
            return false;
        entry->removed = true;
        return true;
    });
}

void NotificationCenter::post(const std::string& name, std::any object)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        auto observers = observers_.lock();
        for (const auto& entry : observers->entries)
            if (!entry->name || *entry->name == name)
                matching.push_back(entry);
    }
    auto notification = std::make_shared<const Notification>(Notification{name, std::move(object)});
    // Blocks run outside the lock: they may post, observe or remove in turn.
    for (const auto& entry : matching) {
        if (entry->removed)
            continue;
        if (entry->queue)
            entry->queue->async([entry, notification] {
                if (!entry->removed)
                    entry->block(*notification);
            });
        else
            entry->block(*notification);
    }
}

} // namespace platform
