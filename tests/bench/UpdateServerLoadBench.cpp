// The reference update server under a load of simulated devices, through haproxy,
// against the same haproxy answering the same JSON itself, in turn in the same run.
//
//   BM_FixedAnswers/client_threads:N    haproxy's own answers alone, with 4, 8 and
//                                       16 client threads: a rate that hardly grows
//                                       past 8, and client_busy well below 1, show
//                                       that the 8 threads the others use are not
//                                       what limits them
//   BM_SqliteInstance                   one instance on its SQLite file
//   BM_PostgresInstances/instances:1/rate_limit:60
//                                       one instance on a real PostgreSQL 15
//                                       (tests/support/PostgresServer.h, fsync on)
//   BM_PostgresInstances/instances:3/rate_limit:60
//                                       three instances on one database of it
//   .../rate_limit:0                    the same without the shared rate limit,
//                                       whose upserts the database makes for
//                                       every instance
//
// A load launches up to 10,000 devices new to the server, for at most 3 seconds:
// each device sends the update check and the launch statistic
// ("app_moved_to_foreground"), as the updater core does when the app starts and
// its bundle is current. The check goes over one set of 64 kept-alive
// connections and the statistic over another, at once, since the device's
// statistics sender does not hold up its check; each set is served by 8 client
// threads. Its rate is that of the checks it made. An iteration of the instances' benchmarks is
// a pair of loads, who goes first alternating: one through the balancer to the
// instances, one to the balancer's own frontend, which answers /stats and
// /updates with the instances' own bodies, byte for byte. The instances run with
// their default options, the rate limit too unless the benchmark turns it off.
// Counters (medians over the iterations):
//   checks_per_s, p50_ms, p99_ms         the instances' checks and their latency
//   client_busy                          the share of its threads' time the client
//                                        spent working rather than waiting
//   fixed_checks_per_s, fixed_p50_ms ... the same of haproxy's own answers
//   of_fixed                             checks_per_s over fixed_checks_per_s, pair
//                                        by pair (goal: at least 0.5)
// The time of an iteration is what 10,000 launches take at the rates measured. The
// last lines are three PostgreSQL instances' of_fixed over one's, with and
// without the rate limit (goal: at least 2.5).
//
// build/tests/bench/bench_UpdateServerLoadBench runs them in about a minute. A
// request that fails ends its benchmark with an error rather than a figure.

#include "tests/bench/BenchMain.h"
#include "tests/bench/PairedRuns.h" // median
#include "tests/support/DeviceLaunch.h"
#include "tests/support/DeviceLoad.h"
#include "tests/support/LoadBalancer.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/PublishedArchive.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UpdateServerInstances.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

using namespace testing_support;

namespace {

const std::string appId = "com.example.tide";
const std::string version = "1.0.0";
constexpr int devices = 10'000;
constexpr int connections = 64;
constexpr int clientThreads = 8;
// A load stops launching devices after this long: the rate is that of the
// devices it launched.
constexpr std::chrono::seconds loadTime{3};

// Instances on one database (their --db) behind a balancer that also gives their
// answers itself.
struct Fleet {
    Fleet(int count, const std::string& database, int rateLimit = 60)
    {
        publishArchive(publish.path(), version);
        instances = std::make_unique<UpdateServerInstances>(
            std::vector<std::string>{"--publish", publish.path().string(), "--db", database, "--public-url",
                                     balancer.url(), "--app-id", appId, "--rate-limit", std::to_string(rateLimit)},
            count);
        httplib::Client direct("127.0.0.1", instances->ports().front());
        const std::vector<DeviceRequest> launch = launchRequests({appId, version, -1, 0});
        std::vector<FixedAnswer> fixed;
        for (const DeviceRequest& request : launch) {
            const auto answer = direct.Post(request.path, request.body, "application/json");
            if (!answer || answer->status != 200)
                throw std::runtime_error("the instance does not answer " + request.path);
            fixed.push_back({request.path, answer->body});
        }
        balancer.start({instances->ports()}, fixed);
    }

    TemporaryDirectory publish;
    LoadBalancer balancer;
    std::unique_ptr<UpdateServerInstances> instances;
};

struct LoadFigures {
    double checksPerSecond = 0;
    double p50 = 0; // ms
    double p99 = 0;
    double clientBusy = 0; // the share of its threads' time the client worked
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The requests of one kind a launching device makes.
std::vector<DeviceRequest> launchRequestsTo(const std::string& path, int run, int device)
{
    std::vector<DeviceRequest> requests = launchRequests({appId, version, run, device});
    std::erase_if(requests, [&](const DeviceRequest& request) { return request.path != path; });
    return requests;
}

// One load against the port, with devices new to the server; nothing when a
// request failed.
std::optional<LoadFigures> launchDevices(int port, int clientThreads, std::string& failure)
{
    static int run = 0;
    const int thisRun = ++run;
    DeviceLoad checks({port, devices, [thisRun](int device) { return launchRequestsTo("/updates", thisRun, device); },
                       connections, clientThreads});
    DeviceLoad statistics({port, devices, [thisRun](int device) { return launchRequestsTo("/stats", thisRun, device); },
                           connections, clientThreads});
    const auto deadline = Exchange::Clock::now() + loadTime;
    while (checks.finished() < static_cast<std::size_t>(devices) && Exchange::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    checks.stop();
    statistics.stop();
    const DeviceLoadResult checked = checks.finish();
    const DeviceLoadResult counted = statistics.finish();
    std::vector<double> latencies;
    for (const DeviceLoadResult* result : {&checked, &counted}) {
        for (const Exchange& exchange : result->exchanges) {
            if (!exchange.succeeded()) {
                failure = exchange.path + " answered " + std::to_string(exchange.status);
                return std::nullopt;
            }
        }
    }
    for (const Exchange& exchange : checked.exchanges)
        latencies.push_back(std::chrono::duration<double, std::milli>(exchange.answered - exchange.sent).count());
    if (latencies.empty()) {
        failure = "no check was answered";
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(checked.elapsed).count();
    const double clientSeconds = std::chrono::duration<double>(checked.clientTime + counted.clientTime).count();
    return LoadFigures{static_cast<double>(latencies.size()) / seconds, percentile(latencies, 0.5),
                       percentile(latencies, 0.99), clientSeconds / (seconds * 2 * clientThreads)};
}

double median(const std::vector<LoadFigures>& figures, double LoadFigures::*field)
{
    std::vector<double> values;
    for (const LoadFigures& figure : figures)
        values.push_back(figure.*field);
    return bench_support::median(values);
}

void setCounters(benchmark::State& state, const std::string& prefix, const std::vector<LoadFigures>& figures)
{
    state.counters[prefix + "checks_per_s"] = median(figures, &LoadFigures::checksPerSecond);
    state.counters[prefix + "p50_ms"] = median(figures, &LoadFigures::p50);
    state.counters[prefix + "p99_ms"] = median(figures, &LoadFigures::p99);
    state.counters[prefix + "client_busy"] = median(figures, &LoadFigures::clientBusy);
}

// A load's port and where its figures go.
using Load = std::pair<int, std::vector<LoadFigures>*>;

// Runs the loads in turn and times the iteration by them; false once one failed.
bool timedLoads(benchmark::State& state, const std::vector<Load>& loads, int clientThreads)
{
    std::string failure;
    double seconds = 0;
    for (const auto& [port, figures] : loads) {
        auto measured = launchDevices(port, clientThreads, failure);
        if (!measured) {
            state.SkipWithError(failure.c_str());
            return false;
        }
        figures->push_back(*measured);
        seconds += devices / measured->checksPerSecond;
    }
    state.SetIterationTime(seconds);
    return true;
}

// of_fixed of PostgreSQL's benchmarks by instances and rate limit, for the last
// lines.
std::map<std::pair<int, int>, double> postgresShareOfFixed;

// Pairs of loads on instances on the database (their --db): their of_fixed.
double measureInstances(benchmark::State& state, int count, const std::string& database, int rateLimit = 60)
{
    Fleet fleet(count, database, rateLimit);
    std::vector<LoadFigures> fixed, instances;
    std::vector<Load> loads{{fleet.balancer.fixedAnswerPort(), &fixed}, {fleet.balancer.port(), &instances}};
    for (auto _ : state) {
        if (!timedLoads(state, loads, clientThreads))
            return 0;
        std::reverse(loads.begin(), loads.end()); // who goes first alternates
    }
    std::vector<double> shares;
    for (std::size_t index = 0; index < instances.size(); ++index)
        shares.push_back(instances[index].checksPerSecond / fixed[index].checksPerSecond);
    setCounters(state, "", instances);
    setCounters(state, "fixed_", fixed);
    return state.counters["of_fixed"] = bench_support::median(shares);
}

void BM_SqliteInstance(benchmark::State& state)
{
    TemporaryDirectory data;
    measureInstances(state, 1, (data.path() / "server.sqlite").string());
}

// One server for the benchmarks, writing to disk as in production.
PostgresServer& postgres()
{
    static PostgresServer server(PostgresServer::Settings{.fsync = true});
    return server;
}

void BM_PostgresInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int rateLimit = static_cast<int>(state.range(1));
    postgresShareOfFixed[{count, rateLimit}] = measureInstances(state, count, postgres().createDatabase(), rateLimit);
}

// The balancer's own answers alone with more or fewer client threads: a rate that
// hardly grows past clientThreads shows that the client does not limit the others.
void BM_FixedAnswers(benchmark::State& state)
{
    TemporaryDirectory data;
    Fleet fleet(1, (data.path() / "server.sqlite").string());
    std::vector<LoadFigures> fixed;
    for (auto _ : state)
        if (!timedLoads(state, {{fleet.balancer.fixedAnswerPort(), &fixed}}, static_cast<int>(state.range(0))))
            return;
    setCounters(state, "", fixed);
}

BENCHMARK(BM_FixedAnswers)
    ->ArgName("client_threads")
    ->Arg(clientThreads / 2)
    ->Arg(clientThreads)
    ->Arg(clientThreads * 2)
    ->Iterations(3)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInstance)->Iterations(3)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostgresInstances)
    ->ArgNames({"instances", "rate_limit"})
    ->Args({1, 60})
    ->Args({3, 60})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Iterations(3)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    bench_support::runRegisteredBenchmarks(argc, argv);
    for (const int rateLimit : {60, 0}) {
        if (postgresShareOfFixed.contains({1, rateLimit}) && postgresShareOfFixed.contains({3, rateLimit}))
            std::printf("three instances over one on PostgreSQL, rate limit %d: %.2fx\n", rateLimit,
                        postgresShareOfFixed[{3, rateLimit}] / postgresShareOfFixed[{1, rateLimit}]);
    }
    return 0;
}
