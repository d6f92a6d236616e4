// Round trips of a real page through the whole runtime on WebKitGTK, against the
// engine's own round trip. Run under `dbus-run-session -- xvfb-run -a`.
//
//   BM_Reference_RawAwaited/<n>    a page on a bare WebKit view posts {id, options} to
//                                  a script-message handler whose native side only
//                                  evaluates window.rawReply(<the same body>), which
//                                  settles the page's promise; <n> calls, each awaited.
//   BM_BridgeAwaited/<n>           the app's page under the bridge view controller calls
//                                  Keelson.Plugins.Echo.echo(options): native-bridge.js,
//                                  the "bridge" message, the bridge queue, the plugin,
//                                  the answer script, the settled promise; each awaited.
//   BM_Reference_RawPipelined/<n>  and BM_BridgePipelined/<n>: the same <n> calls issued
//                                  at once and awaited together (Promise.all).
//
//   BM_PairedAwaited/<n>, BM_PairedPipelined/<n>: a reference run and a bridge run in
//                                  turn, the "ratio" counter the median ratio of the
//                                  pairs: the figure to trust on a busy machine.
//
// The page times its <n> calls (performance.now) and reports the figure; the time of
// an iteration is that figure. Compare the first four with tests/bench/ratio.

#include "Platform/App/ClassRegistry.h"
#include "tests/bench/BridgedAppPage.h"
#include "tests/bench/EngineBenchMain.h"
#include "tests/bench/PageTiming.h"
#include "tests/bench/RawWebKitPage.h"
#include "tests/support/EchoPlugin.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <type_traits>

using namespace keelson;

namespace {

// Both pages: runCalls(call, count, pipelined) makes the calls with a game-like
// options object, checks the last answer and reports the milliseconds they took.
const std::string callsScript = R"js(
const report = value => window.webkit.messageHandlers.report.postMessage(value);
const payload = {text: 'hello from the page', level: 42, volume: 0.75, muted: false,
                 tags: ['a', 'b', 'c'], player: {id: 'p-1', score: 1200}};
window.runCalls = async (call, count, pipelined) => {
  try {
    const started = performance.now();
    let last;
    if (pipelined) {
      const answers = await Promise.all(Array.from({length: count}, () => call(payload)));
      last = answers[count - 1];
    } else {
      for (let i = 0; i < count; ++i)
        last = await call(payload);
    }
    const elapsed = performance.now() - started;
    if (!last || last.text !== payload.text || last.player.score !== 1200)
      throw new Error('wrong answer ' + JSON.stringify(last));
    report(elapsed);
  } catch (e) {
    report(String(e && e.stack || e));
  }
};
)js";

// The engine's half of the reference: the page's own promise bookkeeping, one post
// per call, the answer evaluated back.
const std::string rawCallScript = R"js(
const pending = new Map();
let nextId = 0;
window.rawReply = answer => { const settle = pending.get(answer.id); pending.delete(answer.id); settle(answer.options); };
window.rawCall = options => new Promise(settle => {
  const id = ++nextId;
  pending.set(id, settle);
  window.webkit.messageHandlers.raw.postMessage({id, options});
});
)js";

const std::string bridgeCallScript = "window.bridgeCall = options => Keelson.Plugins.Echo.echo(options);";

std::string pageWith(const std::string& script)
{
    return "<!doctype html><title>bench</title><script>" + callsScript + script + "\nreport('ready');</script>";
}

struct Pages {
    Pages()
    {
        bench_support::installGtkRuntime("com.tidewell.bench.engineroundtrip");
        platform::ClassRegistry<KELPlugin>::shared().add<testing_support::EchoPlugin>("EchoPlugin");
        app.package.write("public/index.html", pageWith(bridgeCallScript));
        app.start(R"(["EchoPlugin"])");

        raw.serve("/index.html", "text/html", pageWith(rawCallScript));
        raw.handleMessages("raw",
                           [this](JSCValue* body) { raw.evaluate("window.rawReply(" + raw.jsonOf(body) + ")"); });
        raw.start("/index.html");

        // One untimed run of each kind on each page first: a page's first run also
        // compiles its script and warms the engine.
        std::string ignored;
        for (bool pipelined : {false, true}) {
            calls(app, 500, pipelined)(ignored);
            calls(raw, 500, pipelined)(ignored);
        }
    }

    // <count> calls on the page, timed by the page.
    template <typename Page>
    static bench_support::TimedRun calls(Page& page, std::int64_t count, bool pipelined)
    {
        const char* call = std::is_same_v<Page, bench_support::RawWebKitPage> ? "rawCall" : "bridgeCall";
        return bench_support::scriptRun(page,
                                        std::string("runCalls(") + call + ", " + std::to_string(count) + ", " +
                                            (pipelined ? "true" : "false") + ")");
    }

    bench_support::BridgedAppPage app;
    bench_support::RawWebKitPage raw{"rawbench"};
};

Pages& pages()
{
    static Pages made;
    return made;
}

struct Way {
    const char* name;
    std::int64_t calls;
    bool pipelined;
};
constexpr Way awaited{"Awaited", 500, false};
constexpr Way pipelined{"Pipelined", 10000, true};

void registerBenchmarks()
{
    for (const Way& way : {awaited, pipelined}) {
        auto timedAlone = [way](benchmark::State& state, bool onRaw) {
            bench_support::runTimed(state,
                                    onRaw ? Pages::calls(pages().raw, way.calls, way.pipelined)
                                          : Pages::calls(pages().app, way.calls, way.pipelined));
            state.SetItemsProcessed(state.iterations() * way.calls);
        };
        benchmark::RegisterBenchmark((std::string("BM_Reference_Raw") + way.name).c_str(), timedAlone, true)
            ->Arg(way.calls)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("BM_Bridge") + way.name).c_str(), timedAlone, false)
            ->Arg(way.calls)
            ->UseManualTime();
    }
    for (const Way& way : {awaited, pipelined}) {
        benchmark::RegisterBenchmark((std::string("BM_Paired") + way.name).c_str(),
                                     [way](benchmark::State& state) {
                                         bench_support::runPaired(state,
                                                                  Pages::calls(pages().raw, way.calls, way.pipelined),
                                                                  Pages::calls(pages().app, way.calls, way.pipelined));
                                     })
            ->Arg(way.calls)
            ->Iterations(way.pipelined ? 20 : 30)
            ->Repetitions(1)
            ->UseManualTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerBenchmarks();
    return bench_support::runInterleavedBenchmarks(argc, argv);
}
