// The updater's manifest download against curl, on the same loopback server and the
// same 2,000 files of 10 KB (a quarter of them served Brotli-compressed) in the
// same run.
//
//   BM_Reference_CurlParallel/files:2000   curl --parallel fetching every file over
//                                          24 connections, as many as the updater
//                                          keeps fetches in flight
//   BM_ManifestDownload/files:2000         TidewellUpdater::downloadManifest of them
//                                          with an empty cache: fetch, Brotli, hash
//                                          check, write and cache each file
//   BM_Reference_HashFiles/cached:2000     CryptoCipher::calcChecksum of the 2,000
//                                          cached files alone
//   BM_CachedManifestDownload/cached:2000  downloadManifest of the same manifest with
//                                          every file cached; its counter `requests`
//                                          is the number of requests the server saw
//                                          during the run (0 expected)
//
// tests/bench/ratio build/tests/bench/bench_ManifestDownloadBench 5 prints the two
// ratios. The updater's log is off. The server has a thread for every connection of
// either side and a wide listen queue, so neither waits for it; the files are made
// before any timing.

#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/bench/BenchMain.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/UpdaterTestbed.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 2000;
constexpr std::size_t fileSize = 10 * 1000;
constexpr int connections = 24;

// Level data as a game ships it: JSON text that compresses well.
std::string levelData(int index)
{
    std::string json = "{\"level\": " + std::to_string(index) + ", \"tiles\": [";
    for (int tile = 0; json.size() < fileSize; ++tile)
        json += "{\"x\": " + std::to_string(tile % 64) + ", \"y\": " + std::to_string(tile / 64) +
            ", \"kind\": " + std::to_string((tile * 31 + index) % 11) + "}, ";
    json.resize(fileSize);
    return json;
}

struct Fixture {
    Fixture()
    {
        server.start();
        std::ofstream curlConfig(folder.path() / "curl.config");
        for (int index = 0; index < fileCount; ++index) {
            bool brotli = index % 4 == 0;
            std::string name = "assets/" + std::to_string(index % 40) + "/file" + std::to_string(index) + ".json" +
                (brotli ? ".br" : "");
            std::string content = levelData(index);
            server.serve("/" + name, {brotli ? testing_support::brotliCompressed(content) : content});
            manifest.push_back({name, testing_support::sha256Hex(content), server.url("/" + name)});
            curlConfig << "url = \"" << server.url("/" + name) << "\"\noutput = \"file" << index << "\"\n";
        }
    }

    testing_support::TemporaryDirectory folder;
    testing_support::ManifestServer server{connections + 8};
    std::vector<tidewell::ManifestEntry> manifest;
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

// A manifest download on a worker thread while this, the main thread, handles its answers.
bool downloadOnWorker(tidewell::TidewellUpdater& updater, const std::string& version)
{
    std::atomic<int> outcome = -1; // 1 done, 0 failed
    std::jthread worker([&] {
        try {
            updater.downloadManifest(fixture().manifest, version, "");
            outcome = 1;
        } catch (const std::exception&) {
            outcome = 0;
        }
    });
    platform::MainLoop::runUntil([&] { return outcome >= 0; }, std::chrono::minutes(5));
    return outcome == 1;
}

struct QuietUpdater {
    QuietUpdater()
    {
        bed.logger->setLevel(tidewell::LogLevel::silent);
        fs::create_directories(bed.folder.path() / "public");
        bed.updater.setBuiltinWebFolder(bed.folder.path() / "public");
    }
    testing_support::UpdaterTestbed bed;
};

void BM_Reference_CurlParallel(benchmark::State& state)
{
    fs::path work = fixture().folder.path() / "curl";
    const std::string parallelMax = std::to_string(connections);
    gchar* arguments[] = {const_cast<gchar*>("curl"),
                          const_cast<gchar*>("-s"),
                          const_cast<gchar*>("-S"),
                          const_cast<gchar*>("-f"),
                          const_cast<gchar*>("--parallel"),
                          const_cast<gchar*>("--parallel-max"),
                          const_cast<gchar*>(parallelMax.c_str()),
                          const_cast<gchar*>("-K"),
                          const_cast<gchar*>("../curl.config"),
                          nullptr};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::create_directories(work);
        state.ResumeTiming();
        gint status = 0;
        if (!g_spawn_sync(work.c_str(), arguments, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                          &status, nullptr) ||
            !g_spawn_check_wait_status(status, nullptr))
            state.SkipWithError("curl failed");
    }
    fs::remove_all(work);
    state.SetItemsProcessed(state.iterations() * fileCount);
}

void BM_ManifestDownload(benchmark::State& state)
{
    fixture();
    QuietUpdater quiet;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(quiet.bed.updater.bundleRoot());
        fs::remove_all(quiet.bed.updater.cacheFolder());
        state.ResumeTiming();
        if (!downloadOnWorker(quiet.bed.updater, "v" + std::to_string(++round)))
            state.SkipWithError("the download failed");
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}

void BM_Reference_HashFiles(benchmark::State& state)
{
    QuietUpdater quiet;
    if (!downloadOnWorker(quiet.bed.updater, "cache"))
        state.SkipWithError("the download that fills the cache failed");
    std::vector<fs::path> cached;
    for (const auto& entry : fs::directory_iterator(quiet.bed.updater.cacheFolder()))
        cached.push_back(entry.path());
    for (auto _ : state)
        for (const fs::path& file : cached)
            benchmark::DoNotOptimize(tidewell::CryptoCipher::calcChecksum(file, *quiet.bed.logger));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cached.size()));
}

void BM_CachedManifestDownload(benchmark::State& state)
{
    QuietUpdater quiet;
    if (!downloadOnWorker(quiet.bed.updater, "cache"))
        state.SkipWithError("the download that fills the cache failed");
    const std::size_t requestsBefore = fixture().server.requestedPaths().size();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(quiet.bed.updater.bundleRoot());
        state.ResumeTiming();
        if (!downloadOnWorker(quiet.bed.updater, "v" + std::to_string(++round)))
            state.SkipWithError("the download failed");
    }
    state.counters["requests"] = static_cast<double>(fixture().server.requestedPaths().size() - requestsBefore);
    state.SetItemsProcessed(state.iterations() * fileCount);
}

BENCHMARK(BM_Reference_CurlParallel)->ArgName("files")->Arg(fileCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManifestDownload)->ArgName("files")->Arg(fileCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reference_HashFiles)->ArgName("cached")->Arg(fileCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedManifestDownload)->ArgName("cached")->Arg(fileCount)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runRegisteredBenchmarks(argc, argv); }
