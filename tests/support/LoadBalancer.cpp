/*
 * Runs haproxy as a child process in front of the test's server instances, with a second listener
 * that gives fixed answers. The constructor binds both sockets, so the ports are known before
 * start(). start() writes the configuration, lets the child inherit the sockets, and returns once
 * both ports accept connections.
 */
#include "tests/support/LoadBalancer.h"

#include "tests/support/Patience.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testing_support {

namespace {

// Port 0 lets the kernel pick a free port when the address is bound.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A socket bound to a free port of 127.0.0.1, not listening yet, and its port.
std::pair<int, int> boundSocket()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // getsockname overwrites the address with the port the kernel chose.
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return {socket, ntohs(address.sin_port)};
}

// A descriptor survives exec only with FD_CLOEXEC cleared; its other flags are kept.
void setInherited(int socket, bool inherited)
{
    const int flags = ::fcntl(socket, F_GETFD);
    ::fcntl(socket, F_SETFD, inherited ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

// A socket that is bound but not listening refuses connections, so success means haproxy has begun
// to listen.
bool accepts(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

} // namespace

LoadBalancer::LoadBalancer()
{
    std::tie(socket_, port_) = boundSocket();
    std::tie(fixedAnswerSocket_, fixedAnswerPort_) = boundSocket();
}

// The sockets are closed after the child is gone, so the ports stay taken until then.
LoadBalancer::~LoadBalancer()
{
    haproxy_.reset(); // killed and reaped
    ::close(socket_);
    ::close(fixedAnswerSocket_);
}

std::string LoadBalancer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoadBalancer::output() const { return haproxy_ ? haproxy_->output() : ""; }

// Besides returning the text, this writes each fixed answer's body to a file that the text names.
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
    // The child inherits the socket under the same descriptor number, so the number can be written
    // here.
    text += "frontend devices\n    bind fd@" + std::to_string(socket_) + "\n    default_backend instances\n";
    // One try and up to three retries, each retry sent to another instance if there is one. A
    // request for /stats is repeated only when the connection itself failed, so an instance that
    // already received it is not asked twice.
    text += "backend instances\n"
            "    balance roundrobin\n"
            "    retries 3\n"
            "    option redispatch 1\n"
            "    retry-on conn-failure empty-response response-timeout\n"
            "    http-request disable-l7-retry if { path /stats }\n";
    // One failed check or one failed live connection takes an instance out, and one passed check
    // brings it back. Requests above connectionsEach wait in the queue.
    text += "    default-server check inter " + milliseconds(checkInterval) + " fall 1 rise 1 maxconn " +
        std::to_string(instances.connectionsEach) + " observe layer4 error-limit 1 on-error mark-down\n";
    // Names count from 1: ports {5001, 5002} give instance1 on 5001 and instance2 on 5002.
    for (std::size_t index = 0; index < instances.ports.size(); ++index)
        text += "    server instance" + std::to_string(index + 1) +
            " 127.0.0.1:" + std::to_string(instances.ports[index]) + "\n";
    text += "frontend fixed_answers\n    bind fd@" + std::to_string(fixedAnswerSocket_) + "\n";
    for (std::size_t index = 0; index < fixedAnswers.size(); ++index) {
        const std::filesystem::path body = folder_.path() / ("answer" + std::to_string(index) + ".json");
        // Written in full before haproxy starts, which loads the file along with its
        // configuration.
        std::ofstream(body, std::ios::binary) << fixedAnswers[index].body;
        text += "    http-request return status 200 content-type application/json file " + body.string() +
            " if { path " + fixedAnswers[index].path + " }\n";
    }
    // Rules run in order and the first match answers, so this one without a condition must stay
    // last.
    return text + "    http-request return status 404\n";
}

void LoadBalancer::start(const BalancedInstances& instances, const std::vector<FixedAnswer>& fixedAnswers)
{
    std::ofstream(configFile()) << config(instances, fixedAnswers);
    // -db: in the foreground, one process, its messages on standard error. It
    // listens on the two sockets bound here, so no other program can take their
    // ports meanwhile; they are inherited by this child alone (the process starts
    // its children from one thread).
    setInherited(socket_, true);
    setInherited(fixedAnswerSocket_, true);
    haproxy_ =
        std::make_unique<KillableChild>(std::vector<std::string>{HAPROXY_PROGRAM, "-f", configFile().string(), "-db"});
    // KillableChild forks in its constructor, so the child already has its own copy of the flags
    // and this no longer affects it.
    setInherited(socket_, false);
    setInherited(fixedAnswerSocket_, false);
    const auto deadline = KillableChild::Clock::now() + patience;
    while (!(accepts(port_) && accepts(fixedAnswerPort_))) {
        // Also serves as the pause of up to 10 ms between probes, and ends the wait early when
        // haproxy exits, as it does on a configuration it rejects.
        if (haproxy_->exitedWithin(std::chrono::milliseconds(10)) || KillableChild::Clock::now() > deadline)
            throw std::runtime_error("haproxy did not start: " + haproxy_->output());
    }
}

} // namespace testing_support
