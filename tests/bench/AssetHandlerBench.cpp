// The asset handler's cost of serving bundle files against plain open()/read() of
// the same bytes from the page cache, in the same run. Every answer goes to a task
// that reads each byte it is handed and keeps nothing (the engine must read them
// all too), and every reference reads its bytes into a buffer of its own and then
// reads them the same way.
//
//   BM_WholeMedia/mb:20                  a 20 MB .mp4 whole (a mapping of the file)
//   BM_Reference_ReadWhole/mb:20         open, read into a fresh buffer, close
//   BM_MediaRanges/file_mb:F/ranges:N    N "Range" requests of 1 MB each over an F MB
//                                        .mp4: every range of the 20 MB file, one
//                                        range of it, and one of a 200 MB file
//   BM_Reference_PreadRanges/...         open, pread the same 1 MB into a fresh buffer
//   BM_SmallFiles/files:2000             2,000 bundle files of 1-8 KB (.js, .css,
//                                        .png, .json), each requested once
//   BM_Reference_ReadSmallFiles/...      open, read, close each of them
//   BM_PeakMemory/peak_mb:200            a 200 MB .mp4 whole, once: the anonymous
//   BM_Reference_PeakMemory/...          memory the answer costs (counters below)
//
// tests/bench/ratio prints each benchmark against its reference. MB here is MiB.
// With BENCH_ITERATIONS set every benchmark but the peak-memory pair runs exactly
// that many iterations (for `tests/bench/ratio --instructions`).

#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t megabyte = std::size_t{1} << 20;
constexpr int smallFileCount = 2000;

// What a consumer does with every byte it is handed: read it.
std::uint64_t sumOf(std::span<const std::uint8_t> bytes)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= bytes.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        sum += word;
    }
    for (; i < bytes.size(); ++i)
        sum += bytes[i];
    return sum;
}

// The engine's side of one request: reads every byte of each chunk, then drops it.
class ReadingTask final : public platform::SchemeTask {
public:
    explicit ReadingTask(std::string url, std::map<std::string, std::string> headers = {})
        : request_{std::move(url), "GET", std::move(headers)}
    {
    }

    const platform::SchemeRequest& request() const override { return request_; }
    void didReceiveResponse(const platform::SchemeResponse& response) override { status = response.statusCode; }
    void didReceiveData(platform::SharedBytes data) override
    {
        sum += sumOf(data.span());
        bytes += data.size();
        if (afterChunk)
            afterChunk();
    }
    void didFinish() override { finished = true; }
    void didFail(const platform::Error& error) override { failure = error.message; }

    std::function<void()> afterChunk; // called while the chunk is still held
    int status = 0;
    std::uint64_t sum = 0;
    std::size_t bytes = 0;
    bool finished = false;
    std::string failure;

private:
    platform::SchemeRequest request_;
};

// Serves one request; false (and the benchmark skipped) when it was not answered
// with `expectedBytes` bytes.
bool serve(benchmark::State& state, keelson::WebViewAssetHandler& handler, const std::shared_ptr<ReadingTask>& task,
           std::size_t expectedBytes)
{
    handler.startTask(task);
    benchmark::DoNotOptimize(task->sum);
    if (task->finished && task->bytes == expectedBytes)
        return true;
    state.SkipWithError(("not served: " + task->request().url + " " + task->failure).c_str());
    return false;
}

struct BytesRead {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

constexpr std::size_t wholeFile = SIZE_MAX;

// The reference: `length` bytes from `offset` (the rest of the file for wholeFile)
// with open() and pread() into a fresh buffer of their own.
BytesRead readPlainly(const std::string& path, off_t offset = 0, std::size_t length = wholeFile)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    if (length == wholeFile) {
        struct stat status {};
        ::fstat(fd, &status);
        length = static_cast<std::size_t>(status.st_size - offset);
    }
    BytesRead bytes{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length])};
    while (bytes.size < length) {
        auto got =
            ::pread(fd, bytes.data.get() + bytes.size, length - bytes.size, offset + static_cast<off_t>(bytes.size));
        if (got <= 0)
            break;
        bytes.size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return bytes;
}

void writeFile(const std::filesystem::path& path, std::size_t size, std::uint32_t seed)
{
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// The served folder, written once per run and read once so that both sides read
// from the page cache; removed at exit.
class Bundle {
public:
    struct File {
        std::string requestPath;
        std::string filePath;
        std::size_t size;
    };

    Bundle()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "asset-handler-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        root = pattern;
        writeFile(root / "media/clip20.mp4", 20 * megabyte, 20);
        writeFile(root / "media/clip200.mp4", 200 * megabyte, 200);
        // A bundle's mix: scripts, style sheets, images and data of 1 to 8 KB.
        const char* kinds[][2] = {{"js", "js"}, {"css", "css"}, {"images", "png"}, {"data", "json"}};
        for (int i = 0; i < smallFileCount; ++i) {
            const auto& [folderName, extension] = kinds[i % 4];
            auto relative = std::string("assets/") + folderName + "/part" + std::to_string(i / 100) + "/file" +
                std::to_string(i) + "." + extension;
            std::size_t size = 1024 + (static_cast<std::size_t>(i) * 2654435761u) % (7 * 1024 + 1);
            writeFile(root / relative, size, static_cast<std::uint32_t>(i));
            smallFiles.push_back({"/" + relative, (root / relative).string(), size});
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                benchmark::DoNotOptimize(sumOf(readPlainly(entry.path().string()).span()));
    }
    ~Bundle() { std::filesystem::remove_all(root); }

    std::string media(int megabytes) const
    {
        return (root / ("media/clip" + std::to_string(megabytes) + ".mp4")).string();
    }

    std::filesystem::path root;
    std::vector<File> smallFiles;
};

const Bundle& bundle()
{
    static const Bundle shared;
    return shared;
}

std::shared_ptr<keelson::WebViewAssetHandler> makeHandler()
{
    auto handler = std::make_shared<keelson::WebViewAssetHandler>(std::make_unique<keelson::KeelsonRouter>());
    handler->setAssetPath(bundle().root);
    return handler;
}

std::string localUrl(const std::string& requestPath) { return "keelson://localhost" + requestPath; }

std::string mediaUrl(int megabytes) { return localUrl("/media/clip" + std::to_string(megabytes) + ".mp4"); }

std::string rangeHeader(std::size_t start, std::size_t length)
{
    return "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1);
}

void BM_WholeMedia(benchmark::State& state)
{
    auto megabytes = static_cast<int>(state.range(0));
    auto handler = makeHandler();
    for (auto _ : state) {
        auto task = std::make_shared<ReadingTask>(mediaUrl(megabytes));
        if (!serve(state, *handler, task, static_cast<std::size_t>(megabytes) * megabyte))
            break;
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(megabyte));
}

void BM_Reference_ReadWhole(benchmark::State& state)
{
    auto path = bundle().media(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sumOf(readPlainly(path).span()));
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(megabyte));
}

void reportRanges(benchmark::State& state, std::size_t ranges)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ranges * megabyte));
    state.counters["time_per_range"] = benchmark::Counter(static_cast<double>(state.iterations() * ranges),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every range of the file when `ranges` is the file's size in MB, else the first ones.
void BM_MediaRanges(benchmark::State& state)
{
    auto megabytes = static_cast<int>(state.range(0));
    auto ranges = static_cast<std::size_t>(state.range(1));
    auto handler = makeHandler();
    auto url = mediaUrl(megabytes);
    for (auto _ : state) {
        for (std::size_t i = 0; i < ranges; ++i) {
            std::map<std::string, std::string> headers{{"Range", rangeHeader(i * megabyte, megabyte)}};
            auto task = std::make_shared<ReadingTask>(url, std::move(headers));
            if (!serve(state, *handler, task, megabyte) || task->status != 206)
                return;
        }
    }
    reportRanges(state, ranges);
}

void BM_Reference_PreadRanges(benchmark::State& state)
{
    auto path = bundle().media(static_cast<int>(state.range(0)));
    auto ranges = static_cast<std::size_t>(state.range(1));
    for (auto _ : state)
        for (std::size_t i = 0; i < ranges; ++i)
            benchmark::DoNotOptimize(sumOf(readPlainly(path, static_cast<off_t>(i * megabyte), megabyte).span()));
    reportRanges(state, ranges);
}

void BM_SmallFiles(benchmark::State& state)
{
    auto handler = makeHandler();
    const auto& files = bundle().smallFiles;
    for (auto _ : state) {
        for (const auto& file : files) {
            auto task = std::make_shared<ReadingTask>(localUrl(file.requestPath));
            if (!serve(state, *handler, task, file.size))
                return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void BM_Reference_ReadSmallFiles(benchmark::State& state)
{
    const auto& files = bundle().smallFiles;
    for (auto _ : state)
        for (const auto& file : files)
            benchmark::DoNotOptimize(sumOf(readPlainly(file.filePath).span()));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

// ---- peak memory ----
//
// The figure is the growth of the process's anonymous memory (heap and private
// mappings: what an answer costs beyond the page cache) while one answer is read.
// VmHWM in /proc/self/status is the peak of all resident memory, file pages
// included, and a mapped answer's pages are file pages; RssAnon and RssFile there
// are per-CPU estimates on current kernels. So: the peak is reset (clear_refs "5")
// before the request, and in the consumer, once it has read a whole chunk and
// still holds it, /proc/self/smaps_rollup (exact, from the page tables) gives the
// anonymous and file-backed resident memory. Reported:
//   peak_anon_MB       smaps_rollup Anonymous growth at that moment (the figure);
//   hwm_less_file_MB   VmHWM growth less the file pages resident at that moment
//                      (also catches a peak that came and went before it);
//   anon_per_file      peak_anon_MB / file size.

struct MemoryFigures {
    double anonymousMB = 0; // smaps_rollup Anonymous
    double fileMB = 0; // smaps_rollup Rss less Anonymous
    double highWaterMB = 0; // status VmHWM
};

double kilobytesField(const std::string& path, const std::string& name)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (line.starts_with(name + ":"))
            return std::stod(line.substr(name.size() + 1)) / 1024.0;
    throw std::runtime_error("no " + name + " in " + path);
}

MemoryFigures memoryNow()
{
    MemoryFigures figures;
    figures.anonymousMB = kilobytesField("/proc/self/smaps_rollup", "Anonymous");
    figures.fileMB = kilobytesField("/proc/self/smaps_rollup", "Rss") - figures.anonymousMB;
    figures.highWaterMB = kilobytesField("/proc/self/status", "VmHWM");
    return figures;
}

void resetHighWaterMark() { std::ofstream("/proc/self/clear_refs") << "5"; }

void reportPeak(benchmark::State& state, const MemoryFigures& before, const MemoryFigures& peak)
{
    double fileMB = static_cast<double>(state.range(0));
    double anonymous = peak.anonymousMB - before.anonymousMB;
    state.counters["file_MB"] = fileMB;
    state.counters["peak_anon_MB"] = anonymous;
    state.counters["hwm_less_file_MB"] = (peak.highWaterMB - before.highWaterMB) - (peak.fileMB - before.fileMB);
    state.counters["anon_per_file"] = anonymous / fileMB;
}

void BM_PeakMemory(benchmark::State& state)
{
    auto megabytes = static_cast<int>(state.range(0));
    auto handler = makeHandler();
    MemoryFigures before, peak;
    for (auto _ : state) {
        auto task = std::make_shared<ReadingTask>(mediaUrl(megabytes));
        task->afterChunk = [&] { peak = memoryNow(); };
        resetHighWaterMark();
        before = memoryNow();
        if (!serve(state, *handler, task, static_cast<std::size_t>(megabytes) * megabyte))
            return;
    }
    reportPeak(state, before, peak);
}

// The same figures for an answer read into memory: what a copying handler would cost.
void BM_Reference_PeakMemory(benchmark::State& state)
{
    auto path = bundle().media(static_cast<int>(state.range(0)));
    MemoryFigures before, peak;
    for (auto _ : state) {
        resetHighWaterMark();
        before = memoryNow();
        auto bytes = readPlainly(path);
        benchmark::DoNotOptimize(sumOf(bytes.span()));
        peak = memoryNow();
    }
    reportPeak(state, before, peak);
}

} // namespace

using Function = void (*)(benchmark::State&);

// The benchmark and its reference, with the same arguments.
template <typename Configure>
void registerWithReference(std::pair<const char*, Function> measured, std::pair<const char*, Function> reference,
                           Configure configure)
{
    for (auto [name, function] : {measured, reference})
        configure(benchmark::RegisterBenchmark(name, function));
}

int main(int argc, char** argv)
{
    const char* fixed = std::getenv("BENCH_ITERATIONS");
    auto timed = [fixed](benchmark::internal::Benchmark* benchmark) {
        if (fixed)
            benchmark->Iterations(std::atoll(fixed));
        return benchmark;
    };
    registerWithReference({"BM_WholeMedia", BM_WholeMedia}, {"BM_Reference_ReadWhole", BM_Reference_ReadWhole},
                          [&](auto* benchmark) { timed(benchmark)->ArgName("mb")->Arg(20); });
    registerWithReference(
        {"BM_MediaRanges", BM_MediaRanges}, {"BM_Reference_PreadRanges", BM_Reference_PreadRanges},
        [&](auto* benchmark) {
            timed(benchmark)->ArgNames({"file_mb", "ranges"})->Args({20, 20})->Args({20, 1})->Args({200, 1});
        });
    registerWithReference({"BM_SmallFiles", BM_SmallFiles},
                          {"BM_Reference_ReadSmallFiles", BM_Reference_ReadSmallFiles},
                          [&](auto* benchmark) { timed(benchmark)->ArgName("files")->Arg(smallFileCount); });
    registerWithReference({"BM_PeakMemory", BM_PeakMemory}, {"BM_Reference_PeakMemory", BM_Reference_PeakMemory},
                          [](auto* benchmark) { benchmark->ArgName("peak_mb")->Arg(200)->Iterations(1); });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
