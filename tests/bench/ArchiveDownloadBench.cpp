// The updater's archive path against the command-line tools, on the same loopback
// server and the same archive in the same run.
//
//   BM_Reference_CurlSha256sumUnzip/files:2000   curl -o, sha256sum and unzip -q of a
//                                                100 MB archive of 2,000 files
//   BM_UpdaterDownload/files:2000                TidewellUpdater::download of it: the
//                                                streamed transfer, checksum, unpack
//                                                through its staging folder
//   BM_Reference_Sha256sum/megabytes:100         sha256sum of the archive
//   BM_Checksum/megabytes:100                    CryptoCipher::calcChecksum of it
//   BM_PeakMemoryOfDownload/megabytes:1024       a 1 GB transfer (not an archive, so
//                                                the unpack refuses it); its counter
//                                                peak_rss_growth_mb is how far the
//                                                process's RSS rose above where it was
//
// tests/bench/ratio build/tests/bench/bench_ArchiveDownloadBench 3 prints the two
// ratios. Half of the files are noise stored as they are (images, sound), half
// compressible text deflated (scripts, markup). The updater's log is off.

#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/bench/BenchMain.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterTestbed.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program. runShell hands it on so that the shell finds its
// tools through the same PATH.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Half of these are binary, half text: 1,000 files of 95,000 bytes stored as they are and 1,000 of
// 10,000 bytes before deflating, which puts the archive near 100 MB.
constexpr int fileCount = 2000;
constexpr std::size_t binaryFileSize = 95 * 1000;
constexpr std::size_t textFileSize = 10 * 1000;
constexpr std::size_t largeTransferSize = std::size_t(1) << 30;

std::string noise(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits. The top byte is used because the low bits of such
        // a generator repeat in short cycles. Seed 0 becomes 1013904223, whose top byte is 60;
        // equal seeds give equal bytes, so the archive's contents are the same in each run.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Script-like text, which deflates about as well as a game's scripts do.
std::string text(std::size_t size, int index)
{
    std::string result;
    for (int line = 0; result.size() < size; ++line)
        result += "function f" + std::to_string(index) + "_" + std::to_string(line) + "(a, b) { return a * b + " +
            std::to_string(line * 7919 % 100003) + "; }\n";
    // The loop can overshoot by part of a line; this cuts the text to the exact size.
    result.resize(size);
    return result;
}

// The constructor writes the archive and starts both servers, so a finished Fixture can be
// downloaded from at once.
struct Fixture {
    Fixture()
    {
        std::vector<testing_support::ZipEntry> entries{{"index.html", "<html>bench</html>"}};
        for (int index = 0; index < fileCount; ++index) {
            bool binary = index % 2 == 0;
            testing_support::ZipEntry entry;
            // Index 41 becomes assets/1/file41.js. As 40 is even, each folder holds 50 files of a
            // single kind.
            entry.name =
                "assets/" + std::to_string(index % 40) + "/file" + std::to_string(index) + (binary ? ".png" : ".js");
            entry.content =
                binary ? noise(binaryFileSize, static_cast<std::uint32_t>(index)) : text(textFileSize, index);
            entry.stored = binary;
            entries.push_back(std::move(entry));
        }
        archive = folder.path() / "bundle.zip";
        testing_support::writeZip(archive, entries);
        server.serve("/bundle.zip", {testing_support::readFileText(archive)});
        server.start();
        // Generated block by block rather than held whole, because this handler runs in the
        // process whose memory is being measured.
        large.server().Get("/large.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(largeTransferSize, "application/octet-stream",
                                          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              static const std::string block = noise(256 * 1024, 7);
                                              std::size_t count = std::min(length, block.size());
                                              // Called again with a higher offset until the whole
                                              // length is sent. The write starts up to 1023 bytes
                                              // into the block and is cut to what is left of it:
                                              // at offset 1000, at most 262144 - 1000 = 261144
                                              // bytes.
                                              return sink.write(block.data() + offset % 1024,
                                                                std::min(count, block.size() - offset % 1024));
                                          });
        });
        large.start();
    }

    // Members are destroyed in reverse order, so both servers go before the folder.
    testing_support::TemporaryDirectory folder;
    fs::path archive;
    testing_support::ArchiveServer server;
    testing_support::LoopbackHttpServer large;
};

Fixture& fixture()
{
    // Built on first use and shared from then on, as writing the archive is costly.
    static Fixture shared;
    return shared;
}

bool runShell(const std::string& command)
{
    std::vector<std::string> words{"sh", "-c", command};
    // The spawn call takes writable char pointers ending in a null one. They point into words,
    // which must stay unchanged until the call is made.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    // Waits only if the shell started. Death by a signal counts as failure, just like a non-zero
    // exit status.
    return posix_spawnp(&child, "sh", nullptr, nullptr, argv.data(), environ) == 0 &&
        waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A download on a worker thread while this, the main thread, runs its stream events.
bool downloadOnWorker(tidewell::TidewellUpdater& updater, const std::string& url, const std::string& version)
{
    std::atomic<bool> done = false;
    bool succeeded = false;
    std::thread worker([&] {
        try {
            updater.download(url, version, "");
            succeeded = true;
        } catch (const std::exception&) {
        }
        platform::Dispatch::main().async([&] { done = true; }); // wakes the loop below
    });
    // Sleeps until an event arrives. The flag is set by work posted to this same loop, so setting
    // it also ends the sleep; a plain store from the worker could leave the loop blocked.
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    // The join orders the worker's write to the non-atomic succeeded before the read below.
    worker.join();
    return succeeded;
}

// Size of the packed archive, not of the files in it, so the transfer and checksum rates share one
// measure.
std::int64_t archiveBytes() { return static_cast<std::int64_t>(fs::file_size(fixture().archive)); }

void BM_Reference_CurlSha256sumUnzip(benchmark::State& state)
{
    fs::path work = fixture().folder.path() / "curl";
    // The && chain stops at the first failing tool, and -f makes curl fail on an HTTP error
    // instead of saving the error page. With -o, unzip overwrites without asking.
    std::string command = "curl -s -f -o " + (work / "bundle.zip").string() + " " +
        fixture().server.url("/bundle.zip") + " && sha256sum " + (work / "bundle.zip").string() +
        " >/dev/null && unzip -q -o " + (work / "bundle.zip").string() + " -d " + (work / "out").string();
    for (auto _ : state) {
        // Clearing up is not timed. The folder is made anew because curl's -o does not create it.
        state.PauseTiming();
        fs::remove_all(work);
        fs::create_directories(work);
        state.ResumeTiming();
        if (!runShell(command))
            state.SkipWithError("curl, sha256sum or unzip failed");
    }
    fs::remove_all(work);
    state.SetBytesProcessed(state.iterations() * archiveBytes());
}

void BM_UpdaterDownload(benchmark::State& state)
{
    testing_support::UpdaterTestbed bed;
    bed.logger->setLevel(tidewell::LogLevel::silent);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts without the bundles of earlier rounds, and the counter gives it a
        // version name of its own: v1, v2 and so on.
        fs::remove_all(bed.updater.bundleRoot());
        state.ResumeTiming();
        if (!downloadOnWorker(bed.updater, fixture().server.url("/bundle.zip"), "v" + std::to_string(++round)))
            state.SkipWithError("the download failed");
    }
    state.SetBytesProcessed(state.iterations() * archiveBytes());
}

void BM_Reference_Sha256sum(benchmark::State& state)
{
    std::string command = "sha256sum " + fixture().archive.string() + " >/dev/null";
    for (auto _ : state)
        if (!runShell(command))
            state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(state.iterations() * archiveBytes());
}

void BM_Checksum(benchmark::State& state)
{
    tidewell::Logger logger("bench");
    // DoNotOptimize keeps the otherwise unused result, and so the work behind it, from being
    // optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(tidewell::CryptoCipher::calcChecksum(fixture().archive, logger));
    state.SetBytesProcessed(state.iterations() * archiveBytes());
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label is six characters long; stol then skips the blanks and stops at the unit, so
    // "VmRSS:   52340 kB" gives 52340. Without such a line the result is -1.
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// The highest resident set size seen while it lives, sampled every few milliseconds
// (the kernel's own peak counter cannot be reset in every container).
class ResidentSetSampler {
public:
    ResidentSetSampler()
        : thread_([this] {
              while (!stop_) {
                  // Only this thread writes peak_, so the separate load and store lose nothing. A
                  // peak shorter than the pause between samples can be missed.
                  peak_ = std::max(peak_.load(), residentKilobytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    // Must be called exactly once: destroying a thread that was not joined ends the process, and a
    // second join throws.
    long stopAndTakePeak()
    {
        stop_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<long> peak_ = 0;
    // Declared last so that stop_ and peak_ are initialised before the thread starts reading them.
    std::thread thread_;
};

void BM_PeakMemoryOfDownload(benchmark::State& state)
{
    testing_support::UpdaterTestbed bed;
    bed.logger->setLevel(tidewell::LogLevel::silent);
    // Builds the fixture before the first reading, so that its archive does not count as growth.
    fixture();
    double growth = 0;
    for (auto _ : state) {
        long before = residentKilobytes();
        ResidentSetSampler sampler;
        downloadOnWorker(bed.updater, fixture().large.url("/large.bin"), "large"); // refused at the unpack
        // Kilobytes to megabytes: a rise from 150000 to 175600 is 25600 / 1024 = 25. Each pass
        // overwrites the value, which suits the single iteration registered below.
        growth = static_cast<double>(sampler.stopAndTakePeak() - before) / 1024.0;
    }
    state.counters["peak_rss_growth_mb"] = growth;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largeTransferSize));
}

// The argument only labels the result, as no benchmark here reads it. Real time is needed because
// the work runs in child processes and other threads, which this thread's CPU time leaves out.
BENCHMARK(BM_Reference_CurlSha256sumUnzip)
    ->ArgName("files")
    ->Arg(fileCount)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UpdaterDownload)->ArgName("files")->Arg(fileCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reference_Sha256sum)->ArgName("megabytes")->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Checksum)->ArgName("megabytes")->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeakMemoryOfDownload)
    ->ArgName("megabytes")
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runRegisteredBenchmarks(argc, argv); }
