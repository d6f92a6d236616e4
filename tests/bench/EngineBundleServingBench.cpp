// A game's bundle served to a real page on WebKitGTK: 2,000 files, 50 MB in all,
// fetched by the page all at once. Run under `dbus-run-session -- xvfb-run -a`.
//
//   BM_Reference_RawServing/<n>   a bare WebKit view whose scheme handler answers each
//                                 request with the file's bytes kept in memory.
//   BM_BundleServing/<n>          the app's page under the bridge view controller: the
//                                 runtime's asset handler serves the files from the
//                                 app package's public/ folder on disk.
//
//   BM_PairedServing/<n>          the two in turn, the "ratio" counter the median ratio
//                                 of the pairs: the figure to trust on a busy machine.
//
// <n> is the number of files. The page times its fetches (every body read to its end,
// the byte count checked) and reports the figure; the time of an iteration is that
// figure. Compare the first two with tests/bench/ratio.

#include "tests/bench/BridgedAppPage.h"
#include "tests/bench/EngineBenchMain.h"
#include "tests/bench/PageTiming.h"
#include "tests/bench/RawWebKitPage.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t fileCount = 2000;

struct BundleFile {
    std::string path; // from the origin, "/assets/..."
    std::string contentType;
    std::string bytes;
};

// The kinds of file a game ships, in turn; sizes spread evenly from 1 KB to about
// 51 KB so that the whole comes to 50 MB. The bytes are random: nothing compresses.
std::vector<BundleFile> makeBundle()
{
    struct Kind {
        const char* extension;
        const char* contentType;
    };
    constexpr std::array<Kind, 4> kinds{
        {{"png", "image/png"}, {"js", "text/javascript"}, {"json", "application/json"}, {"mp3", "audio/mpeg"}}};
    std::vector<BundleFile> files;
    std::mt19937 random(2000);
    for (std::size_t i = 0; i < fileCount; ++i) {
        const Kind& kind = kinds[i % kinds.size()];
        const std::size_t rank = (i * 7) % fileCount; // 7 and 2,000 share no factor: every rank once
        const std::size_t size = 1000 + rank * 50427 / (fileCount - 1);
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        files.push_back({"/assets/" + std::to_string(i % 20) + "/file" + std::to_string(i) + "." + kind.extension,
                         kind.contentType, std::move(bytes)});
    }
    return files;
}

std::string pageFor(const std::vector<BundleFile>& files)
{
    std::string paths;
    std::size_t total = 0;
    for (const auto& file : files) {
        paths += (paths.empty() ? "'" : ", '") + file.path + "'";
        total += file.bytes.size();
    }
    return "<!doctype html><title>bench</title><script>\n"
           "const report = value => window.webkit.messageHandlers.report.postMessage(value);\n"
           "const paths = [" +
        paths +
        "];\n"
        "const expectedBytes = " +
        std::to_string(total) + ";\n" + R"js(
const bodyLength = path => fetch(path, {cache: 'no-store'}).then(response => {
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return response.arrayBuffer();
}).then(body => body.byteLength);
window.fetchAll = async () => {
  try {
    const started = performance.now();
    const lengths = await Promise.all(paths.map(bodyLength));
    const elapsed = performance.now() - started;
    const total = lengths.reduce((sum, length) => sum + length, 0);
    if (total !== expectedBytes) throw new Error('read ' + total + ' bytes of ' + expectedBytes);
    report(elapsed);
  } catch (e) {
    report(String(e && e.stack || e));
  }
};
report('ready');
</script>)js";
}

struct Pages {
    Pages()
    {
        bench_support::installGtkRuntime("com.tidewell.bench.enginebundleserving");
        const auto files = makeBundle();
        const auto page = pageFor(files);

        for (const auto& file : files)
            app.package.write("public" + file.path, file.bytes);
        app.package.write("public/index.html", page);
        app.start("[]");

        for (const auto& file : files)
            raw.serve(file.path, file.contentType, file.bytes);
        raw.serve("/index.html", "text/html", page);
        raw.start("/index.html");

        // One untimed run on each first: a page's first run also compiles its script
        // and warms the engine's caches and pools.
        std::string ignored;
        bundleServing(ignored);
        rawServing(ignored);
    }

    bench_support::BridgedAppPage app;
    bench_support::RawWebKitPage raw{"rawbench"};
    bench_support::TimedRun bundleServing = bench_support::scriptRun(app, "fetchAll()");
    bench_support::TimedRun rawFetches = bench_support::scriptRun(raw, "fetchAll()");
    // Each run must reach the handler: files served from a cache measure nothing.
    bench_support::TimedRun rawServing = [this](std::string& failure) -> std::optional<double> {
        const auto servedBefore = raw.requestsServed();
        auto milliseconds = rawFetches(failure);
        if (milliseconds && raw.requestsServed() - servedBefore != fileCount) {
            failure = "the page took files from somewhere other than the handler";
            return std::nullopt;
        }
        return milliseconds;
    };
};

Pages& pages()
{
    static Pages made;
    return made;
}

void BM_Reference_RawServing(benchmark::State& state)
{
    bench_support::runTimed(state, pages().rawServing);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fileCount));
}

void BM_BundleServing(benchmark::State& state)
{
    bench_support::runTimed(state, pages().bundleServing);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fileCount));
}

void BM_PairedServing(benchmark::State& state)
{
    bench_support::runPaired(state, pages().rawServing, pages().bundleServing);
}

BENCHMARK(BM_Reference_RawServing)->Arg(fileCount)->UseManualTime();
BENCHMARK(BM_BundleServing)->Arg(fileCount)->UseManualTime();
BENCHMARK(BM_PairedServing)->Arg(fileCount)->Iterations(20)->Repetitions(1)->UseManualTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runInterleavedBenchmarks(argc, argv); }
