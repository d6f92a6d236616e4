// The bridge's cost per call against the JSON work every call needs anyway.
//
//   BM_Reference_JSONOnly   parse the message body, write the answer's JSON: nothing else.
//   BM_Bridge/<batch>       the body into the bridge on the main thread, the echo
//                           method on the queue "bridge", the answer script handed
//                           to the web view on the main thread; <batch> calls in
//                           flight at a time (1: one round trip after another).
//
// Compare items_per_second: bridge / reference is what the bridge adds. The runtime
// log is off, as in a release build: with it on, each call writes two lines.

#include "Keelson/JS/JSONText.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/Log/KELLog.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/bench/BenchMain.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/EchoPlugin.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <string>

using namespace keelson;

namespace {

const std::string body = R"({"type":"message","pluginId":"Echo","methodName":"echo","callbackId":"cb-12345",)"
                         R"("options":{"text":"hello from the page","level":42,"volume":0.75,"muted":false,)"
                         R"("tags":["a","b","c"],"player":{"id":"p-1","score":1200}}})";

void BM_Reference_JSONOnly(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto parsed = parseJSON(body);
        JSValue options = std::move(*parsed->as<JSObject>()->find("options"));
        auto answer = writeJSON(options);
        bytes += answer->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reference_JSONOnly);

void BM_Bridge(benchmark::State& state)
{
    KELLog::setEnableLogging(false);
    platform::ClassRegistry<KELPlugin>::shared().add<testing_support::EchoPlugin>("EchoPlugin");
    testing_support::BridgePackage package(R"({"packageClassList": ["EchoPlugin"]})");
    auto webView = std::make_shared<testing_support::CountingWebView>();
    auto host = std::make_shared<testing_support::BridgeHost>(webView);
    auto bridge = package.createBridge(host, std::make_shared<testing_support::RecordingDelegationHandler>());
    const auto batch = static_cast<std::size_t>(state.range(0));
    auto& view = *webView;
    for (auto _ : state) {
        std::size_t target = view.evaluated + batch;
        for (std::size_t i = 0; i < batch; ++i)
            bridge->receiveMessage(body);
        while (view.evaluated < target)
            g_main_context_iteration(nullptr, TRUE);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
    KELLog::setEnableLogging(true);
}
// Real time: the work is spread over the main thread and the bridge queue.
BENCHMARK(BM_Bridge)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runRegisteredBenchmarks(argc, argv); }
