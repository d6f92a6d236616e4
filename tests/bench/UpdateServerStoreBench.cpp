// The update server's statistics and rate limit at volume, on SQLite (a file on
// disk) and on a real PostgreSQL 15 with fsync on. Arguments: engine 0 is SQLite,
// 1 PostgreSQL.
//
//   BM_Reference_RowPerTransaction/engine   POST /stats from 8 connections at
//                                           once, 400 per iteration, the server
//                                           writing one row per transaction
//                                           (--stats-batch 1)
//   BM_Batched/engine                       the same with the batches the writer
//                                           takes by default: whatever queued
//                                           while it wrote the last one
//   BM_Reference_MultiRowInsert/rows:N      a batch written on PostgreSQL as
//                                           500-row INSERTs with bound parameters
//                                           in one transaction (SQLite's way)
//   BM_Copy/rows:N                          PostgresStore::addStatistics of the
//                                           same rows: COPY ... FROM STDIN
//   BM_Reference_MemoryRateLimit/clients:1000  RateLimiter::admit (SQLite's limit)
//   BM_DatabaseRateLimit/clients:1000          PostgresRateLimiter::admit (the
//                                              one instances share): an upsert
//                                              per request
//
// tests/bench/ratio build/tests/bench/bench_UpdateServerStoreBench 3 prints the
// ratios; items_per_second is statistics (or admissions) per second.

#include "tests/bench/BenchMain.h"
#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TemporaryDirectory.h"
#include "tools/keelson-update-server/PostgresStore.h"
#include "tools/keelson-update-server/RateLimiter.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <thread>

namespace {

using testing_support::KeelsonUpdateServerProcess;
using testing_support::PostgresServer;

constexpr int connections = 8;
constexpr int statisticsPerConnection = 50;

PostgresServer& postgres()
{
    static PostgresServer server(PostgresServer::Settings{.fsync = true});
    return server;
}

const testing_support::TemporaryDirectory& publishFolder()
{
    static testing_support::TemporaryDirectory folder;
    return folder;
}

// One server per engine and batch size, started on first use and kept for the run.
KeelsonUpdateServerProcess& server(int engine, const std::string& batch)
{
    static std::map<std::pair<int, std::string>, std::unique_ptr<KeelsonUpdateServerProcess>> servers;
    auto& running = servers[{engine, batch}];
    if (!running) {
        const std::string name = "bench_" + std::to_string(engine) + "_" + batch;
        const std::string database =
            engine == 1 ? postgres().createDatabase(name) : (publishFolder().path() / (name + ".sqlite")).string();
        running = std::make_unique<KeelsonUpdateServerProcess>(
            std::vector<std::string>{"--publish", publishFolder().path().string(), "--db", database, "--rate-limit",
                                     "0", "--stats-batch", batch});
    }
    return *running;
}

void postStatistics(benchmark::State& state, const std::string& batch)
{
    const int port = server(static_cast<int>(state.range(0)), batch).port();
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int connection = 0; connection < connections; ++connection) {
            senders.emplace_back([port, connection] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true);
                const std::string body = R"({"app_id": "com.example.tide", "device_id": "device-)" +
                    std::to_string(connection) +
                    R"(", "action": "download_complete", "version_name": "1.2.0", "platform": "linux"})";
                for (int sent = 0; sent < statisticsPerConnection; ++sent) {
                    auto answer = client.Post("/stats", body, "application/json");
                    if (!answer || answer->status != 200)
                        std::abort(); // a benchmark of failures measures nothing
                }
            });
        }
        for (std::thread& sender : senders)
            sender.join();
    }
    state.SetItemsProcessed(state.iterations() * connections * statisticsPerConnection);
}

void BM_Reference_RowPerTransaction(benchmark::State& state) { postStatistics(state, "1"); }
void BM_Batched(benchmark::State& state) { postStatistics(state, "1000"); }
BENCHMARK(BM_Reference_RowPerTransaction)->ArgName("engine")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Batched)->ArgName("engine")->Arg(0)->Arg(1)->UseRealTime();

// A store on a database of its own, for the benchmarks below the endpoint.
update_server::PostgresStore& store()
{
    static update_server::PostgresStore store(postgres().createDatabase("bench_store"));
    return store;
}

std::vector<update_server::Statistic> statistics(std::size_t count)
{
    std::vector<update_server::Statistic> rows(count);
    for (std::size_t index = 0; index < count; ++index) {
        rows[index].receivedAt = "2026-12-21T06:30:00.123Z";
        rows[index].record.deviceId = "device-" + std::to_string(index);
        rows[index].record.appId = "com.example.tide";
        rows[index].record.action = "download_complete";
        rows[index].record.versionName = "1.2.0";
        rows[index].record.isProd = true;
    }
    return rows;
}

void BM_Reference_MultiRowInsert(benchmark::State& state)
{
    store(); // the schema
    update_server::PostgresConnection connection(postgres().url("bench_store"));
    const auto rows = statistics(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        connection.transaction([&] {
            for (const auto& insert : update_server::statisticsInserts(rows, update_server::Placeholders::numbered))
                connection.execute(insert.sql, insert.values);
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Copy(benchmark::State& state)
{
    const auto rows = statistics(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        store().addStatistics(rows, update_server::HaltRule{});
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Reference_MultiRowInsert)->ArgName("rows")->Arg(16)->Arg(1000)->UseRealTime();
BENCHMARK(BM_Copy)->ArgName("rows")->Arg(16)->Arg(1000)->UseRealTime();

template <typename Limit>
void admitRequests(benchmark::State& state, Limit& limit)
{
    const std::size_t clients = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> keys;
    for (std::size_t client = 0; client < clients; ++client)
        keys.push_back("device " + std::to_string(client));
    std::size_t next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(limit.admit(keys[next++ % clients]));
    state.SetItemsProcessed(state.iterations());
}

void BM_Reference_MemoryRateLimit(benchmark::State& state)
{
    update_server::RateLimiter limit(1'000'000);
    admitRequests(state, limit);
}
void BM_DatabaseRateLimit(benchmark::State& state)
{
    const std::unique_ptr<update_server::RequestLimit> limit = store().requestLimit(1'000'000);
    admitRequests(state, *limit);
}
BENCHMARK(BM_Reference_MemoryRateLimit)->ArgName("clients")->Arg(1000)->UseRealTime();
BENCHMARK(BM_DatabaseRateLimit)->ArgName("clients")->Arg(1000)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runRegisteredBenchmarks(argc, argv); }
