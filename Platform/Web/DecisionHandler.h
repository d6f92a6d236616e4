#pragma once

// A question the web engine waits on (may this navigation go ahead, may the page
// use the camera). The first answer counts and later ones are ignored. When every
// copy of the handler is gone without an answer, the fallback answer is given, so
// a delegate that forgets to answer never leaves the engine waiting. The answer
// reaches the engine on the main thread, whichever thread gives it.

#include "Platform/Threads/Dispatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

template <typename Answer>
class DecisionHandler {
public:
    using Apply = std::function<void(Answer)>;

    DecisionHandler(Apply apply, Answer fallback) : state_(std::make_shared<State>(std::move(apply), fallback)) {}

    void operator()(Answer answer) const { state_->answer(answer); }

private:
    class State {
    public:
        State(Apply apply, Answer fallback) : apply_(std::move(apply)), fallback_(fallback) {}
        ~State() { answer(fallback_); }
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        void answer(Answer answer)
        {
            if (answered_.exchange(true))
                return;
            if (Dispatch::isMainThread())
                apply_(answer);
            else
                Dispatch::main().async([apply = std::move(apply_), answer] { apply(answer); });
        }

    private:
        Apply apply_;
        Answer fallback_;
        std::atomic<bool> answered_{false};
    };

    std::shared_ptr<State> state_;
};

} // namespace platform
