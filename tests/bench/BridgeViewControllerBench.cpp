// A cold start of the runtime: what the window pays before the first page load.
//
//   BM_Reference_Configuration   the app package, its instance descriptor (which reads
//                                and parses keelson.config.json and config.xml) and the
//                                instance configuration: the input every start needs.
//   BM_ColdStart                 a fresh KELBridgeViewController over the same package
//                                through loadView and viewDidLoad: the configuration
//                                again, the asset and delegation handlers, the headless
//                                web view, the bridge with the built-in plugins and the
//                                50 configured ones, their page scripts, the start-page
//                                request.
//
// Both read the same package: 50 small plugin classes in "packageClassList" and a
// keelson.config.json of about 200 KB, most of it a "plugins" section with an entry
// per plugin. BM_ColdStart / BM_Reference_Configuration is how many times the bare
// configuration the controller's own work costs; what is above 1x is building the
// runtime (and any second reading of the configuration file it does).
//
// The counter "allocations" is operator new calls per start (C++ allocations only:
// GLib's own are not counted). Releasing the controller and running what the start
// queued on the main loop happen with the clock stopped. The runtime log is off: the
// configuration asks for "loggingBehavior": "none", as a release build would.
//
// With BENCH_ITERATIONS set every benchmark runs exactly that many iterations (for
// `tests/bench/ratio --instructions`).

#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/App/Backend.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/Headless/HeadlessBackend.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/bench/BenchMain.h"
#include "tests/support/HeadlessAppHost.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

namespace {

std::atomic<std::uint64_t> allocationCount{0};

} // namespace

// Counting replacements of the global allocation functions: the array and nothrow
// forms and the sized delete of the standard library all forward to these. Kept out
// of line so the compiler does not pair an inlined free() with a new-expression.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace keelson;

constexpr int pluginCount = 50;
constexpr std::size_t configurationBytes = 200 * 1024;

std::string pluginClassName(int index) { return "BenchPlugin" + std::to_string(index); }

// One of the 50 configured plugins: a distinct class per index, a few methods of
// each kind of answer.
template <int Index>
class BenchPlugin : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return pluginClassName(Index); }
    std::string jsName() const override { return "Bench" + std::to_string(Index); }
    const std::vector<KELPluginMethod>& pluginMethods() const override
    {
        static const std::vector<KELPluginMethod> methods{
            {"get", KELPluginReturnType::promise, &BenchPlugin::answer},
            {"set", KELPluginReturnType::promise, &BenchPlugin::answer},
            {"watch", KELPluginReturnType::callback, &BenchPlugin::answer},
            {"clear", KELPluginReturnType::none, &BenchPlugin::answer},
        };
        return methods;
    }
    void answer(const KELPluginCallPtr& call) { call->resolve(); }
};

template <int... Index>
void registerBenchPlugins(std::integer_sequence<int, Index...>)
{
    auto& registry = platform::ClassRegistry<KELPlugin>::shared();
    (registry.add<BenchPlugin<Index>>(pluginClassName(Index)), ...);
}

// The "plugins" entry of one plugin, grown by `rows` rows of settings.
std::string pluginSection(int index, int rows)
{
    std::string section = "\"Bench" + std::to_string(index) + R"(": {"endpoint": "https://api.example.com/v1/)" +
        std::to_string(index) + R"(", "retries": 3, "enabled": true, "levels": [)";
    for (int row = 0; row < rows; ++row)
        section += std::string(row ? ", " : "") + R"({"id": "level-)" + std::to_string(row) +
            R"(", "title": "The level of the plugin", "weight": 0.)" + std::to_string(row % 10) + R"(, "unlocked": )" +
            (row % 2 ? "true" : "false") + "}";
    return section + "]}";
}

std::string configuration(int rows)
{
    std::string text = R"({"appId": "com.example.game", "appName": "Game", "loggingBehavior": "none",)"
                       R"( "packageClassList": [)";
    for (int index = 0; index < pluginCount; ++index)
        text += std::string(index ? ", " : "") + "\"" + pluginClassName(index) + "\"";
    text += R"(], "plugins": {)";
    for (int index = 0; index < pluginCount; ++index)
        text += std::string(index ? ", " : "") + pluginSection(index, rows);
    return text + "}}";
}

// The smallest configuration of at least configurationBytes.
std::string largeConfiguration()
{
    int rows = 1;
    while (configuration(rows).size() < configurationBytes)
        ++rows;
    return configuration(rows);
}

// The app package, the data container and the stored values, made once for the run.
testing_support::HeadlessAppHost& app()
{
    static testing_support::HeadlessAppHost* host = [] {
        if (!platform::Backend::isInstalled())
            platform::Backend::install(std::make_unique<platform::headless::HeadlessBackend>());
        registerClasses();
        registerBenchPlugins(std::make_integer_sequence<int, pluginCount>());
        auto* made = new testing_support::HeadlessAppHost;
        made->package.writeConfig(largeConfiguration());
        return made;
    }();
    return *host;
}

void reportAllocations(benchmark::State& state, std::uint64_t allocations)
{
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["config_bytes"] =
        static_cast<double>(std::filesystem::file_size(app().package.path("keelson.config.json")));
}

void BM_Reference_Configuration(benchmark::State& state)
{
    auto& host = app();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        auto before = allocationCount.load(std::memory_order_relaxed);
        auto package = host.package.appPackage();
        auto descriptor = KELInstanceDescriptor::makeDefault(*package);
        auto made = KELInstanceConfiguration::make(*descriptor, false);
        benchmark::DoNotOptimize(made);
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
}

void BM_ColdStart(benchmark::State& state)
{
    auto& host = app();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        auto before = allocationCount.load(std::memory_order_relaxed);
        auto controller = std::make_shared<KELBridgeViewController>(host.package.appPackage(), host.store);
        controller->loadViewIfNeeded();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        state.PauseTiming();
        if (!controller->keelsonBridge() || !controller->keelsonBridge()->plugin("Bench0"))
            state.SkipWithError("the bridge did not load the configured plugins");
        controller.reset();
        platform::MainLoop::drain();
        state.ResumeTiming();
    }
    reportAllocations(state, allocations);
}

} // namespace

int main(int argc, char** argv)
{
    KELLog::setEnableLogging(false);
    // No UseRealTime(): it renames the benchmark, and `ratio --instructions` filters
    // by the listed name. The ratio reads the wall-clock time all the same.
    bench_support::withFixedIterations(
        benchmark::RegisterBenchmark("BM_Reference_Configuration", BM_Reference_Configuration));
    bench_support::withFixedIterations(benchmark::RegisterBenchmark("BM_ColdStart", BM_ColdStart));
    return bench_support::runRegisteredBenchmarks(argc, argv);
}
