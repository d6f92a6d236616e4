#pragma once

// Hands callbacks to a queue one at a time, in the order they were posted, whatever
// kind of queue it is (a concurrent pool would otherwise reorder a stream's chunks),
// and stops them for good when its owner goes away.

#include "Platform/Threads/Dispatch.h"

#include <memory>

namespace platform {

class OrderedDelivery {
public:
    // The queue must outlive close().
    explicit OrderedDelivery(Queue& queue);

    // Ignored once closed.
    void post(Task task);
    // Drops what has not started and waits for a running callback to return, unless
    // it runs on this thread (a callback that releases the delivery's owner). After
    // close() no callback starts.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
