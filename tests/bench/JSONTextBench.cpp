// JSON text -> JSValue -> JSON text, against RapidJSON's own Document parse and
// Writer on the same input in the same run. Compare the times as ratios
// (BM_JSValueRoundTrip / BM_Reference_RapidJSONDocument) for each input size.

#include "Keelson/JS/JSONText.h"
#include "tests/bench/BenchMain.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

// A typical bridge call: a plugin method with a small options object (~1 KB).
std::string bridgeCallBody()
{
    std::string options =
        R"({"url":"https://api.example.com/v2/players/5521/progress?season=7","method":"POST",)"
        R"("headers":{"Content-Type":"application/json","X-Session":"f3a1c9e0-77b2-4d0e-9c1a-2b3e4f5a6b7c"},)"
        R"("data":{"level":42,"score":1873400,"stars":[3,3,2,3,1,3],"time":512.75,"perfect":false,)"
        R"("inventory":[)";
    // The comma goes before every item but the first, so the array needs no trimming at its end.
    // With i = 3 the item is {"id":"item-3","count":21,"equipped":true}.
    for (int i = 0; i < 8; ++i)
        options += std::string(i ? "," : "") + R"({"id":"item-)" + std::to_string(i) + R"(","count":)" +
            std::to_string(i * 7) + R"(,"equipped":)" + (i % 2 ? "true" : "false") + "}";
    options += R"(]},"connectTimeout":5000,"readTimeout":20000,"responseType":"json"})";
    return R"({"type":"message","callbackId":"83472910","pluginId":"KeelsonHttp","methodName":"request","options":)" +
        options + "}";
}

// A large runtime configuration: many plugin sections (~100 KB).
std::string largeConfiguration()
{
    std::string text =
        R"({"appId":"com.studio.game","appName":"Game","webDir":"public","server":{"hostname":"localhost",)"
        R"("allowNavigation":["*.studio.example","cdn.example.com"]},"plugins":{)";
    // The size is tested only between whole sections, so the text stays well formed and ends a
    // little past 102,400 bytes rather than exactly on it.
    for (int plugin = 0; text.size() < 100 * 1024; ++plugin) {
        text += std::string(plugin ? "," : "") + "\"Plugin" + std::to_string(plugin) + "\":{";
        // The value kinds rotate with the key: in section 2, key 3 gives the string "value number
        // 6", key 4 the number 4002 and key 5 the mixed array.
        for (int key = 0; key < 12; ++key)
            text += std::string(key ? "," : "") + "\"setting" + std::to_string(key) + "\":" +
                (key % 3 == 0       ? "\"value number " + std::to_string(key * plugin) + "\""
                     : key % 3 == 1 ? std::to_string(key * 1000 + plugin)
                                    : std::string("[true,false,1.5,\"x\"]"));
        text += "}";
    }
    // One brace closes "plugins", the other the outermost object.
    return text + "}}";
}

// The index is not checked, so `which` must be 0 or 1, the arguments registered in main.
const std::string& input(int which)
{
    // Both texts are built on the first call and kept until exit. The benchmarks call this before
    // their loops, so building them is never timed.
    static const std::string inputs[] = {bridgeCallBody(), largeConfiguration()};
    return inputs[which];
}

void BM_Reference_RapidJSONDocument(benchmark::State& state)
{
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        // The flag makes RapidJSON validate the encoding of strings too, which its default parse
        // leaves out.
        document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    // Only the input's bytes count, once per iteration, although each iteration both parses and
    // writes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JSValueRoundTrip(benchmark::State& state)
{
    const std::string& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The parsed value is made and destroyed inside the loop, so its allocation and release
        // are timed, as the reference's document is.
        auto parsed = keelson::parseJSON(text);
        auto written = keelson::writeJSON(*parsed);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

// Argument 0: the 1 KB bridge call body; 1: the 100 KB configuration. With
int main(int argc, char** argv)
{
    // Both benchmarks take the same arguments, so each time has its counterpart for the ratio.
    bench_support::withFixedIterations(
        benchmark::RegisterBenchmark("BM_Reference_RapidJSONDocument", BM_Reference_RapidJSONDocument)->Arg(0)->Arg(1));
    bench_support::withFixedIterations(
        benchmark::RegisterBenchmark("BM_JSValueRoundTrip", BM_JSValueRoundTrip)->Arg(0)->Arg(1));
    // Registration has to come first, since the library runs only what is registered by then.
    return bench_support::runRegisteredBenchmarks(argc, argv);
}
