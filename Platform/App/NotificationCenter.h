#pragma once

// Named notifications posted synchronously on the posting thread, or handed to
// the queue an observer named.

#include "Platform/Threads/Dispatch.h"
#include "Platform/Threads/Guarded.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    std::any object;
};

using ObserverToken = std::uint64_t;

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // name: nullopt observes every name. queue: nullptr runs the block on the posting
    // thread. owner: an identity for removeObserver(owner); nullptr for none.
    ObserverToken addObserver(std::optional<std::string> name, Block block, Queue* queue = nullptr,
                              const void* owner = nullptr);
    void removeObserver(ObserverToken token);
    // Every observation installed with this owner, optionally only for one name.
    void removeObserver(const void* owner, const std::optional<std::string>& name = std::nullopt);

    void post(const std::string& name, std::any object = {});

private:
    struct Entry;
    struct Observers {
        std::vector<std::shared_ptr<Entry>> entries;
        ObserverToken nextToken = 1;
    };
    Guarded<Observers> observers_;
};

} // namespace platform
