/*
 * Runs many HTTP exchanges over non-blocking sockets, each connection a small state machine driven
 * by its thread's epoll set. The constructor builds the bytes of every request and deals out the
 * connections before it starts the threads. From then on a thread writes only to its own
 * connections, results and time slot, and shares the atomic members and the request tables, which
 * no longer change. On a connection, begin picks a request, send writes it, receive gathers the
 * answer and record stores the outcome; then proceed goes on to the next. Joining the threads must
 * come before merging their results.
 */
#include "tests/support/DeviceLoad.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace testing_support {

namespace {

// The parts of an answer's head the client needs.
struct AnswerHead {
    int status = 0;
    std::size_t headSize = 0; // through the blank line
    std::size_t contentLength = 0;
    bool closes = false;
};

std::string lowercase(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// nullopt until the whole head has arrived; a head that is not HTTP reads as
// status 0.
std::optional<AnswerHead> answerHead(const std::string& received)
{
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    AnswerHead head;
    // The 4 is the blank line's own bytes: "HTTP/1.1 200 OK" ends at 15, so its body would start
    // at 19.
    head.headSize = end + 4;
    const std::string text = lowercase(received.substr(0, end));
    // "http/1.1 200" is 12 characters with the code at offset 9, where atoi stops at the first
    // non-digit.
    if (text.starts_with("http/1.") && text.size() >= 12)
        head.status = std::atoi(text.c_str() + 9);
    // Starting at the first line break skips the status line. The last header has no break after
    // it, so find gives npos and min turns that into the end of the text.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        const std::size_t lineEnd = std::min(text.find("\r\n", at + 2), text.size());
        const std::string line = text.substr(at + 2, lineEnd - at - 2);
        // Without this header the length stays 0, and the answer counts as whole once its head is
        // in.
        if (line.starts_with("content-length:"))
            head.contentLength = std::strtoull(line.c_str() + 15, nullptr, 10);
        else if (line.starts_with("connection:") && line.find("close") != std::string::npos)
            head.closes = true;
    }
    return head;
}

std::string wireRequest(int port, const DeviceRequest& request)
{
    return "POST " + request.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" +
        request.body;
}

} // namespace

// The socket and the device are idle (-1) independently: after a failure the socket is gone but
// the device stays, so its next step connects afresh.
struct DeviceLoad::Connection {
    int socket = -1;
    bool connecting = false;
    int device = -1;
    std::size_t step = 0;
    std::size_t written = 0;
    std::string received;
    Exchange::Clock::time_point sent;
};

DeviceLoad::DeviceLoad(const DeviceLoadPlan& plan) : port_(plan.port)
{
    if (plan.threads < 1 || plan.connections < plan.threads)
        throw std::invalid_argument("a device load needs a thread and a connection per thread");
    for (int device = 0; device < plan.devices; ++device) {
        std::vector<std::string> wire, paths;
        for (const DeviceRequest& request : plan.requestsOf(device)) {
            wire.push_back(wireRequest(port_, request));
            paths.push_back(request.path);
        }
        wire_.push_back(std::move(wire));
        paths_.push_back(std::move(paths));
    }
    // Sized before any thread starts, because each thread keeps references to its own elements and
    // growth would move them.
    done_.resize(static_cast<std::size_t>(plan.threads));
    threadTimes_.resize(static_cast<std::size_t>(plan.threads));
    connections_.resize(static_cast<std::size_t>(plan.threads));
    // Dealt in turn: 5 connections over 2 threads make 3 and 2. All must exist before serving
    // starts, as epoll holds pointers to them.
    for (int index = 0; index < plan.connections; ++index)
        connections_[static_cast<std::size_t>(index % plan.threads)].emplace_back();
    started_ = Exchange::Clock::now();
    for (std::size_t thread = 0; thread < connections_.size(); ++thread)
        threads_.emplace_back([this, thread] {
            serve(connections_[thread], done_[thread]);
            // This clock counts the calling thread alone from its start, so one reading at the end
            // is its total.
            timespec used{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            threadTimes_[thread] = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
        });
}

DeviceLoad::~DeviceLoad()
{
    // Without this the joins would wait for every device not yet launched.
    stop();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

DeviceLoadResult DeviceLoad::finish()
{
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    DeviceLoadResult result;
    // Starting from started_ gives an elapsed time of zero when nothing was exchanged.
    Exchange::Clock::time_point last = started_;
    for (std::vector<Exchange>& done : done_) {
        for (Exchange& exchange : done) {
            last = std::max(last, exchange.answered);
            // Results come grouped by thread, not by time, and are moved out, so a second call
            // returns no exchanges.
            result.exchanges.push_back(std::move(exchange));
        }
        done.clear();
    }
    result.elapsed = last - started_;
    for (std::chrono::nanoseconds used : threadTimes_)
        result.clientTime += used;
    return result;
}

void DeviceLoad::serve(std::vector<Connection>& connections, std::vector<Exchange>& done)
{
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (Connection& connection : connections)
        proceed(connection, epoll, done);
    const auto busy = [](const Connection& connection) { return connection.device >= 0; };
    epoll_event events[64];
    while (std::any_of(connections.begin(), connections.end(), busy)) {
        const int ready = ::epoll_wait(epoll, events, 64, 100);
        for (int index = 0; index < ready; ++index) {
            Connection& connection = *static_cast<Connection*>(events[index].data.ptr);
            // A request not yet fully written means the event is for sending; otherwise the
            // connection is waiting for its answer.
            const bool writing =
                connection.connecting || connection.written < wire_[connection.device][connection.step].size();
            if (!(writing ? send(connection, epoll, done) : receive(connection, epoll, done)))
                proceed(connection, epoll, done);
        }
    }
    ::close(epoll);
}

// Sends the connection's requests until one is in flight, or closes it when no
// device is left.
void DeviceLoad::proceed(Connection& connection, int epoll, std::vector<Exchange>& done)
{
    // A send that fails at once has already recorded its exchange and will raise no event, so the
    // loop takes the next request itself.
    while (begin(connection)) {
        if (send(connection, epoll, done))
            return;
    }
    if (connection.socket >= 0)
        disconnect(connection, epoll);
}

// The connection's next request: the next step of its device, or the first of the
// next device; false when there is none.
bool DeviceLoad::begin(Connection& connection)
{
    // With two requests, step 0 moves to 1, and then 1 + 1 < 2 fails and a new device is taken.
    // stopping_ is not consulted here, so a device under way finishes.
    if (connection.device >= 0 && connection.step + 1 < wire_[connection.device].size()) {
        ++connection.step;
    } else {
        // The atomic increment hands each index to one connection across all threads. The counter
        // runs past the end, hence the >= below.
        const int device = stopping_ ? static_cast<int>(wire_.size()) : nextDevice_++;
        if (device >= static_cast<int>(wire_.size())) {
            connection.device = -1;
            return false;
        }
        connection.device = device;
        connection.step = 0;
    }
    connection.written = 0;
    connection.received.clear();
    // Taken before any connecting, so a request on a new socket includes the time to connect.
    connection.sent = Exchange::Clock::now();
    return true;
}

// Connects when needed and writes what the socket takes. True while the request
// is in flight; false once it failed.
bool DeviceLoad::send(Connection& connection, int epoll, std::vector<Exchange>& done)
{
    if (connection.socket < 0) {
        connection.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(connection.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        epoll_event interest{EPOLLOUT, {.ptr = &connection}};
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, connection.socket, &interest);
        if (::connect(connection.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINPROGRESS)
                return fail(connection, epoll, done);
            connection.connecting = true;
            return true; // writable once connected
        }
    }
    if (connection.connecting) {
        // A socket turns writable when connecting fails too; only SO_ERROR tells the two apart.
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(connection.socket, SOL_SOCKET, SO_ERROR, &failure, &length);
        if (failure != 0)
            return fail(connection, epoll, done);
        connection.connecting = false;
    }
    const std::string& wire = wire_[connection.device][connection.step];
    while (connection.written < wire.size()) {
        const ssize_t sent =
            ::send(connection.socket, wire.data() + connection.written, wire.size() - connection.written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EAGAIN) {
            // A kept-alive socket is still registered for reading from its last answer, so it must
            // be switched to hear when there is room again.
            epoll_event interest{EPOLLOUT, {.ptr = &connection}};
            ::epoll_ctl(epoll, EPOLL_CTL_MOD, connection.socket, &interest);
            return true;
        }
        if (sent <= 0)
            return fail(connection, epoll, done);
        connection.written += static_cast<std::size_t>(sent);
    }
    // Left on EPOLLOUT, the idle socket would be reported writable on every wait and keep the
    // thread spinning.
    epoll_event interest{EPOLLIN, {.ptr = &connection}};
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, connection.socket, &interest);
    return true;
}

// Reads what has arrived. True while the answer is incomplete; false once it is
// whole or the connection ended first.
bool DeviceLoad::receive(Connection& connection, int epoll, std::vector<Exchange>& done)
{
    char buffer[16384];
    bool ended = false; // a server that closes after its answer may close before it is read
    for (;;) {
        const ssize_t got = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EAGAIN)
            break;
        if (got < 0)
            return fail(connection, epoll, done);
        if (got == 0) {
            ended = true;
            break;
        }
        connection.received.append(buffer, static_cast<std::size_t>(got));
    }
    const auto head = answerHead(connection.received);
    // A 40-byte head announcing 10 bytes needs 50 received. The head is parsed again from the
    // start on each call.
    if (!head || connection.received.size() < head->headSize + head->contentLength)
        return ended ? fail(connection, epoll, done) : true;
    record(connection, done, head->status, connection.received.substr(head->headSize, head->contentLength), true);
    // Dropped before the caller proceeds, so that the next send opens a new socket; otherwise this
    // one is reused.
    if (head->closes || ended)
        disconnect(connection, epoll);
    return false;
}

// The connection ended before the answer was whole: a status when its head had
// come. False, for the callers to return.
bool DeviceLoad::fail(Connection& connection, int epoll, std::vector<Exchange>& done)
{
    const auto head = answerHead(connection.received);
    record(connection, done, head ? head->status : 0, "", false);
    // Closing also keeps late bytes of this answer from being read as the next one's.
    disconnect(connection, epoll);
    return false;
}

void DeviceLoad::record(Connection& connection, std::vector<Exchange>& done, int status, std::string body, bool whole)
{
    // Reads the current device and step, so it must run before begin advances them.
    done.push_back({connection.device, paths_[connection.device][connection.step], status, whole, std::move(body),
                    connection.sent, Exchange::Clock::now()});
    // Failed requests count as well.
    ++finished_;
}

void DeviceLoad::disconnect(Connection& connection, int epoll)
{
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, connection.socket, nullptr);
    ::close(connection.socket);
    connection.socket = -1;
    connection.connecting = false;
}

} // namespace testing_support
