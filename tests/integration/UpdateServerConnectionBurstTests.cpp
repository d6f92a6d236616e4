// The reference update server under a burst of new connections, as a load
// balancer opens them: while the server is too busy to accept, the system must
// queue them all. One the system drops is retried by the balancer only after a
// second, and a balancer that gives up sooner takes the instance for dead.

#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using testing_support::KeelsonUpdateServerProcess;

namespace {

// Three instances' worth of a balancer's connections at once.
constexpr int burst = 32;

int connectWithoutWaiting(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return socket;
}

// How many of the connections the system has set up within the wait.
int establishedWithin(const std::vector<int>& sockets, std::chrono::steady_clock::duration wait)
{
    std::vector<pollfd> pending;
    for (int socket : sockets)
        pending.push_back({socket, POLLOUT, 0});
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int established = 0;
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        ::poll(pending.data(), pending.size(), 50);
        for (auto entry = pending.begin(); entry != pending.end();) {
            int failure = 0;
            socklen_t length = sizeof failure;
            if (entry->revents & POLLOUT && ::getsockopt(entry->fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 &&
                failure == 0) {
                ++established;
                entry = pending.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    return established;
}

void sendCheck(int socket, int device)
{
    const std::string body = R"({"device_id": "burst-)" + std::to_string(device) + R"("})";
    const std::string request = "POST /updates HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
}

// The status line of the answer, "" when none came.
std::string statusLine(int socket)
{
    std::string answer;
    char buffer[4096];
    const int wait = static_cast<int>(std::chrono::milliseconds(testing_support::patience).count());
    for (pollfd readable{socket, POLLIN, 0}; ::poll(&readable, 1, wait) > 0;) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.substr(0, answer.find("\r\n"));
}

TEST(UpdateServerConnectionBurst, ConnectionsOpenedWhileTheServerCannotAcceptAreQueuedAndThenAnswered)
{
    testing_support::TemporaryDirectory publish;
    KeelsonUpdateServerProcess server({"--publish", publish.path().string()});
    server.sendSignal(SIGSTOP);
    std::vector<int> sockets;
    for (int index = 0; index < burst; ++index)
        sockets.push_back(connectWithoutWaiting(server.port()));
    // A dropped connection attempt is sent again after a second, and dropped again
    // while the server stays stopped: only success ends the wait early.
    const int established = establishedWithin(sockets, testing_support::patience);
    server.sendSignal(SIGCONT);
    EXPECT_EQ(established, burst);

    // Every request goes before any answer is read: the server takes the
    // connections in its own order.
    for (int index = 0; index < burst; ++index)
        sendCheck(sockets[static_cast<std::size_t>(index)], index);
    std::vector<std::string> answers;
    for (int socket : sockets) {
        answers.push_back(statusLine(socket));
        ::close(socket);
    }
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "HTTP/1.1 200 OK"), burst);
}

} // namespace
