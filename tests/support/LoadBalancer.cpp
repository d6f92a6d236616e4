#include "tests/support/LoadBalancer.h"

#include "tests/support/Patience.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testing_support {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Two distinct ports nothing listens on: both are held bound until both are known.
std::pair<int, int> twoFreePorts()
{
    int ports[2] = {0, 0};
    int sockets[2] = {-1, -1};
    for (int index = 0; index < 2; ++index) {
        sockets[index] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (sockets[index] < 0 || ::bind(sockets[index], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(sockets[index], reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no free port on 127.0.0.1");
        ports[index] = ntohs(address.sin_port);
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
    return {ports[0], ports[1]};
}

bool accepts(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

} // namespace

LoadBalancer::LoadBalancer() { std::tie(port_, fixedAnswerPort_) = twoFreePorts(); }

LoadBalancer::~LoadBalancer() = default; // the child is killed and reaped

std::string LoadBalancer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoadBalancer::output() const { return haproxy_ ? haproxy_->output() : ""; }

std::string LoadBalancer::config(const BalancedInstances& instances, const std::vector<FixedAnswer>& fixedAnswers) const
{
    const auto milliseconds = [](std::chrono::milliseconds time) { return std::to_string(time.count()) + "ms"; };
    // A connection to a live instance on 127.0.0.1 is made in microseconds: one
    // not made in 500 ms is a failure to retry elsewhere.
    std::string text = "global\n"
                       "    maxconn 4096\n"
                       "defaults\n"
                       "    mode http\n"
                       "    timeout connect 500ms\n"
                       "    timeout client 30s\n"
                       "    timeout server 10s\n"
                       "    timeout queue 10s\n"
                       "    timeout http-keep-alive 10s\n";
    text += "    timeout check " + milliseconds(checkTimeout) + "\n";
    text += "frontend devices\n    bind 127.0.0.1:" + std::to_string(port_) + "\n    default_backend instances\n";
    text += "backend instances\n"
            "    balance roundrobin\n"
            "    retries 3\n"
            "    option redispatch 1\n"
            "    retry-on conn-failure empty-response response-timeout\n"
            "    http-request disable-l7-retry if { path /stats }\n";
    text += "    default-server check inter " + milliseconds(checkInterval) + " fall 1 rise 1 maxconn " +
        std::to_string(instances.connectionsEach) + " observe layer4 error-limit 1 on-error mark-down\n";
    for (std::size_t index = 0; index < instances.ports.size(); ++index)
        text += "    server instance" + std::to_string(index + 1) +
            " 127.0.0.1:" + std::to_string(instances.ports[index]) + "\n";
    text += "frontend fixed_answers\n    bind 127.0.0.1:" + std::to_string(fixedAnswerPort_) + "\n";
    for (std::size_t index = 0; index < fixedAnswers.size(); ++index) {
        const std::filesystem::path body = folder_.path() / ("answer" + std::to_string(index) + ".json");
        std::ofstream(body, std::ios::binary) << fixedAnswers[index].body;
        text += "    http-request return status 200 content-type application/json file " + body.string() +
            " if { path " + fixedAnswers[index].path + " }\n";
    }
    return text + "    http-request return status 404\n";
}

void LoadBalancer::start(const BalancedInstances& instances, const std::vector<FixedAnswer>& fixedAnswers)
{
    std::ofstream(configFile()) << config(instances, fixedAnswers);
    // -db: in the foreground, one process, its messages on standard error.
    haproxy_ =
        std::make_unique<KillableChild>(std::vector<std::string>{HAPROXY_PROGRAM, "-f", configFile().string(), "-db"});
    const auto deadline = KillableChild::Clock::now() + patience;
    while (!(accepts(port_) && accepts(fixedAnswerPort_))) {
        if (haproxy_->exitedWithin(std::chrono::milliseconds(10)) || KillableChild::Clock::now() > deadline)
            throw std::runtime_error("haproxy did not start: " + haproxy_->output());
    }
}

} // namespace testing_support
