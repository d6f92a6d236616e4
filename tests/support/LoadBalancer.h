#pragma once

// A real HAProxy in front of update-server instances on 127.0.0.1, run as a child
// process from a configuration written into a folder of its own.
//
// Its two ports are chosen when it is made, so the instances can be told the
// balancer's URL (--public-url) before start() names their ports:
//   - port(): the balanced frontend. Each instance gets a TCP health check every
//     100 ms (not an HTTP one: the server's one cheap GET, /channel_self, counts
//     against the rate limit of the checks' address) and is taken out at its
//     first failure, by a check or by a refused connection of real traffic; it is
//     back at its first passing check. A request whose connection an instance
//     refused goes to another one (redispatch on every retry). A request that
//     reached an instance that then died or hung goes again to another one, except
//     POST /stats: each statistic is one row, and the dead instance may have
//     committed it before it could answer, so a statistic is only resent when its
//     connection never reached an instance. A statistic lost that way is what the
//     device's own sender does with any failure: it logs it and sends no copy.
//   - fixedAnswerPort(): a frontend that answers given paths itself with given
//     JSON bodies, the reference a benchmark compares the instances with.
// The timings are in the constants below.

#include "tests/support/KillableChild.h"
#include "tests/support/TemporaryDirectory.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct FixedAnswer {
    std::string path;
    std::string body; // application/json
};

struct BalancedInstances {
    std::vector<int> ports;
    // Requests under way per instance, each holding one of its connections: at most
    // as many as the instance has workers, so no connection waits unserved in its
    // accept queue; the balancer queues the rest itself. The server's default
    // --threads.
    int connectionsEach = 256;
};

class LoadBalancer {
public:
    static constexpr std::chrono::milliseconds checkInterval{100};
    static constexpr std::chrono::milliseconds checkTimeout{500};
    // How long a dead instance can go unnoticed by the checks.
    static constexpr std::chrono::milliseconds detectionWindow = checkInterval + checkTimeout;

    // Binds two free ports; nothing listens on them yet.
    LoadBalancer();
    ~LoadBalancer();
    LoadBalancer(const LoadBalancer&) = delete;
    LoadBalancer& operator=(const LoadBalancer&) = delete;

    // Starts haproxy and returns once both frontends accept connections; throws
    // std::runtime_error with haproxy's output when it does not get there.
    void start(const BalancedInstances& instances, const std::vector<FixedAnswer>& fixedAnswers = {});

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;
    int fixedAnswerPort() const { return fixedAnswerPort_; }

    std::filesystem::path configFile() const { return folder_.path() / "haproxy.cfg"; }
    std::string output() const;

private:
    std::string config(const BalancedInstances& instances, const std::vector<FixedAnswer>& fixedAnswers) const;

    TemporaryDirectory folder_;
    int socket_; // bound to port_, handed to haproxy
    int port_;
    int fixedAnswerSocket_;
    int fixedAnswerPort_;
    std::unique_ptr<KillableChild> haproxy_;
};

} // namespace testing_support
