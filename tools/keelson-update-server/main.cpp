// keelson-update-server: the reference update server of the Keelson updater.

#include "AdminToken.h"
#include "EndpointSupport.h"
#include "RequestLog.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

using namespace update_server;

namespace {

void logEveryRequest(httplib::Server& server)
{
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        RequestLog::request(request.method, request.path, response.status, deviceIdOf(request));
    });
    server.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr failure) {
            std::string reason = "unknown failure";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& exception) {
                reason = exception.what();
            } catch (...) {
            }
            RequestLog::line("failed " + request.method + " " + request.path + ": " + reason);
            answerRefusal(response, "server_error", "The server could not handle the request", 500);
        });
}

// SIGINT and SIGTERM stop the server from a thread of their own: listening ends,
// requests under way finish, then main writes the queued statistics and closes
// the database. Blocked in every thread but that one (the server's threads
// inherit the mask).
class ShutdownOnSignal {
public:
    explicit ShutdownOnSignal(httplib::Server& server)
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        waiter_ = std::thread([this, &server] {
            int signal = 0;
            sigwait(&signals_, &signal);
            if (!finished_)
                RequestLog::line(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
            server.stop();
        });
    }
    // Wakes the waiter when the server ended without a signal.
    ~ShutdownOnSignal()
    {
        finished_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
    }

private:
    sigset_t signals_;
    std::atomic<bool> finished_ = false;
    std::thread waiter_;
};

int run(const ServerOptions& options)
{
    if (!std::filesystem::is_directory(options.publishDir)) {
        std::cerr << "keelson-update-server: the publish folder " << options.publishDir << " is not a folder\n";
        return 1;
    }
    const std::string adminToken = options.adminTokenFile.empty() ? "" : readAdminToken(options.adminTokenFile);
    std::unique_ptr<ServerStore> store = openStore(options);
    PublishFolder publish(options.publishDir);
    PublicationCache publications(publish);
    std::unique_ptr<RequestLimit> limiter = store->requestLimit(options.rateLimit);

    httplib::Server server;
    // An idle kept-alive connection holds its worker, and a shutdown waits for
    // every worker: one second keeps the connection reuse of a burst of requests
    // and a prompt stop.
    server.set_keep_alive_timeout(1);
    // cpp-httplib serves a connection on one worker for as long as it is kept
    // alive, and a statistic holds its worker until its batch is committed: with
    // its default pool (one worker per core) a balancer's or a crowd of devices'
    // connections wait in line for a worker, and a batch holds at most that many
    // rows. Connections are reused for up to 100 requests.
    server.new_task_queue = [threads = options.workerThreads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_max_count(100);
    // An answer goes out in several writes (headers, body): without this, Nagle's
    // algorithm holds the last one until the device's delayed ACK, some 40 ms.
    server.set_tcp_nodelay(true);
    ShutdownOnSignal shutdown(server);
    // After the signals are blocked: their threads inherit the mask.
    ReleaseHalts halts(*store, options.haltRule);
    StatisticsQueue statistics(*store, halts, options.statsQueue, options.statsBatch);
    // cpp-httplib listens with a backlog of 5. A load balancer opens several
    // connections at once: past the fifth the system drops them, the balancer
    // waits a second for each and takes the instance for dead. Listening again on
    // the bound socket raises the backlog to the system's limit.
    socket_t listening = INVALID_SOCKET;
    server.set_socket_options([&listening](socket_t socket) {
        // Not httplib's SO_REUSEPORT, with which a second server on the port
        // would start and take half of its connections: only the reuse of a port
        // whose old connections are closing, for a prompt restart.
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = socket;
    });
    const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                       : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port < 0 || ::listen(listening, SOMAXCONN) != 0) {
        std::cerr << "keelson-update-server: cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    const std::string localUrl = "http://" + options.host + ":" + std::to_string(port);
    const std::string publicUrl = options.publicUrl.empty() ? localUrl : options.publicUrl;
    ServerContext context{options, publicUrl, publish, *store, *limiter, statistics, publications, halts};
    logEveryRequest(server);
    Routes routes(server);
    addUpdateEndpoint(routes, context);
    addStatsEndpoint(routes, context);
    addChannelEndpoint(routes, context);
    addBundleFiles(routes, publish);
    if (!adminToken.empty())
        addAdminEndpoint(routes, context, adminToken);

    RequestLog::line("using the " + store->description());
    RequestLog::line("listening on " + localUrl);
    const bool listened = server.listen_after_bind();
    // Every request has been answered; what a stop left queued is written before
    // the database closes.
    statistics.close();
    RequestLog::line("stopped");
    return listened ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::cout << usageText();
        return 0;
    }
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::cerr << "keelson-update-server: " << *problem << "\n\n" << usageText();
        return 2;
    }
    try {
        return run(std::get<ServerOptions>(parsed));
    } catch (const std::exception& failure) {
        std::cerr << "keelson-update-server: " << failure.what() << "\n";
        return 1;
    }
}
