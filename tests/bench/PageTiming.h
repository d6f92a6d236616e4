#pragma once

// Work timed by the page itself: the page runs it, then posts to its "report"
// handler the milliseconds it took (a number), or a text saying what failed; the
// benchmark takes that figure as the run's time (tests/bench/PairedRuns.h).

#include "Platform/Threads/Dispatch.h"
#include "Platform/Web/UserContentController.h"
#include "tests/bench/PairedRuns.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

namespace bench_support {

// What the pages posted to "report", as JSON texts, oldest first.
class PageReports final : public platform::ScriptMessageHandler {
public:
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override { add(message.bodyJson); }
    void add(std::string json) { pending_.push_back(std::move(json)); }

    // The next report, pumping the main loop for it; nothing after the time-out.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::minutes(2))
    {
        if (!platform::MainLoop::runUntil([&] { return !pending_.empty(); }, timeout))
            return std::nullopt;
        std::string json = std::move(pending_.front());
        pending_.pop_front();
        return json;
    }

    // Every page says "ready" once loaded; without it nothing can be measured.
    void expectReady(const char* page)
    {
        auto json = next();
        if (json != "\"ready\"") {
            std::fprintf(stderr, "the %s page did not start: %s\n", page, json.value_or("no report").c_str());
            std::abort();
        }
    }

    // The next report as milliseconds; nothing (and the reason in `failure`) when the
    // page failed or said nothing.
    std::optional<double> nextMilliseconds(std::string& failure)
    {
        auto json = next();
        if (!json) {
            failure = "the page never reported";
            return std::nullopt;
        }
        if (json->empty() || json->front() == '"') {
            failure = "the page failed: " + *json;
            return std::nullopt;
        }
        return std::stod(*json);
    }

private:
    std::deque<std::string> pending_;
};

// A run of the script on the page (either kind of page: evaluate() and reports()),
// timed by the page.
template <typename Page>
TimedRun scriptRun(Page& page, std::string script)
{
    return [&page, script = std::move(script)](std::string& failure) {
        page.evaluate(script);
        return page.reports().nextMilliseconds(failure);
    };
}

} // namespace bench_support
