#pragma once

// Many devices at once against one HTTP port on 127.0.0.1: each device's requests
// go in order over one of a bounded number of kept-alive connections, served by a
// few threads with epoll, so the client costs little next to what it measures.
// Every request is recorded with its answer's status (0 when no head came: the
// connection failed or closed first), whether the whole answer came, and when it
// went and came back. A failed request is not sent again, as a device's
// statistics are not; the device goes on with its next request on a new
// connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct DeviceRequest {
    std::string path; // POSTed
    std::string body; // application/json
};

struct DeviceLoadPlan {
    int port = 0;
    int devices = 0; // launched in turn, each once
    // The requests of device 0 ... devices - 1, made before the first one goes.
    std::function<std::vector<DeviceRequest>(int device)> requestsOf;
    int connections = 64;
    int threads = 4;
};

struct Exchange {
    using Clock = std::chrono::steady_clock;
    int device = 0;
    std::string path;
    int status = 0; // once the answer's head has come
    bool whole = false; // the whole answer came
    std::string body;
    Clock::time_point sent;
    Clock::time_point answered;

    bool succeeded() const { return whole && status >= 200 && status < 300; }
};

struct DeviceLoadResult {
    std::vector<Exchange> exchanges;
    Exchange::Clock::duration elapsed{}; // from the first request to the last answer
    // The processor time the client's threads used: next to elapsed times the
    // threads, how busy the client was.
    std::chrono::nanoseconds clientTime{};
};

class DeviceLoad {
public:
    // Starts at once.
    explicit DeviceLoad(const DeviceLoadPlan& plan);
    // Stops and waits.
    ~DeviceLoad();
    DeviceLoad(const DeviceLoad&) = delete;
    DeviceLoad& operator=(const DeviceLoad&) = delete;

    // Requests answered or failed so far.
    std::size_t finished() const { return finished_; }
    // No device launches any more; those under way send the rest of their requests.
    void stop() { stopping_ = true; }
    // Waits for the devices (all of them, or those under way after stop()).
    DeviceLoadResult finish();

private:
    struct Connection;
    void serve(std::vector<Connection>& connections, std::vector<Exchange>& done);
    void proceed(Connection& connection, int epoll, std::vector<Exchange>& done);
    bool begin(Connection& connection);
    bool send(Connection& connection, int epoll, std::vector<Exchange>& done);
    bool receive(Connection& connection, int epoll, std::vector<Exchange>& done);
    bool fail(Connection& connection, int epoll, std::vector<Exchange>& done);
    void record(Connection& connection, std::vector<Exchange>& done, int status, std::string body, bool whole);
    void disconnect(Connection& connection, int epoll);

    int port_;
    std::vector<std::vector<std::string>> wire_; // per device, each request as sent
    std::vector<std::vector<std::string>> paths_;
    std::atomic<int> nextDevice_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<std::size_t> finished_ = 0;
    Exchange::Clock::time_point started_;
    std::vector<std::vector<Exchange>> done_; // per thread
    std::vector<std::chrono::nanoseconds> threadTimes_;
    std::vector<std::vector<Connection>> connections_; // per thread
    std::vector<std::thread> threads_;
};

} // namespace testing_support
