// "KeelsonHttp" against the curl command-line tool, on the same loopback server in
// the same run.
//
//   BM_Reference_CurlLargeJson/megabytes:10     curl fetches the 10 MB JSON answer
//   BM_PluginLargeJson/megabytes:10             the page's "get" of it: bridge, request,
//                                               JSON parsed, the answer script written
//                                               and handed to the web view
//   BM_Reference_CurlSmallRequests/requests:1000   one curl run fetching 1,000 small
//                                               answers on one connection
//   BM_PluginSmallRequests/requests:1000        1,000 "get" calls one after another
//                                               (the shared session keeps its connection)
//   BM_SessionSmallRequests/requests:1000       the same requests on a URL session alone
//
// tests/bench/ratio build/tests/bench/bench_HttpPluginBench prints plugin / curl.
// curl starts a process per run, which the large fetch pays once and the 1,000
// requests once in all. Both ask for the answers uncompressed (curl by default, the
// plugin with "Accept-Encoding: identity"): cpp-httplib would otherwise brotli-compress
// JSON for the session, which offers every encoding, and the server's compressing
// would be most of what is measured. The runtime log is off, as in a release build.

#include "Keelson/KeelsonBridge.h"
#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KeelsonRegistration.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/bench/BenchMain.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int largeMegabytes = 10;
constexpr int smallRequests = 1000;

// About `megabytes` MB of JSON: an array of player records.
std::string largeJson(int megabytes)
{
    std::string json = "[";
    for (int i = 0; json.size() < static_cast<std::size_t>(megabytes) * 1000 * 1000; ++i)
        json += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"player-)" +
            std::to_string(i) + R"(","score":)" + std::to_string(i * 37 % 100000) + R"(,"ratio":0.)" +
            std::to_string(i % 1000) + R"(,"active":true,"tags":["a","bb","ccc"]})";
    return json + "]";
}

class BenchServer {
public:
    BenchServer() : large_(largeJson(largeMegabytes))
    {
        http_.server().Get("/large.json", [this](const httplib::Request&, httplib::Response& response) {
            ++served_;
            response.set_content(large_, "application/json");
        });
        http_.server().Get("/small", [this](const httplib::Request&, httplib::Response& response) {
            ++served_;
            response.set_content(R"({"ok":true})", "application/json");
        });
        http_.server().set_tcp_nodelay(true);
        http_.server().set_keep_alive_max_count(10 * smallRequests);
        http_.server().set_keep_alive_timeout(1); // stop() waits for idle connections
        http_.start();
    }

    std::string url(const std::string& path) const { return http_.url(path); }
    std::size_t largeSize() const { return large_.size(); }
    long served() const { return served_.load(); }

private:
    std::string large_;
    std::atomic<long> served_{0};
    testing_support::LoopbackHttpServer http_;
};

BenchServer& server()
{
    static BenchServer shared;
    return shared;
}

// One curl run with its output thrown away; false unless it succeeded. A URL may
// hold a curl range ("[1-1000]"): one run fetches them all, on one connection.
bool runCurl(const std::string& url)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words{"curl", "--silent", "--fail", url};
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Reference_CurlLargeJson(benchmark::State& state)
{
    std::string url = server().url("/large.json");
    for (auto _ : state)
        if (!runCurl(url))
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(server().largeSize()));
}

void BM_Reference_CurlSmallRequests(benchmark::State& state)
{
    std::string urls = server().url("/small?n=[1-" + std::to_string(state.range(0)) + "]");
    long before = server().served();
    for (auto _ : state)
        if (!runCurl(urls))
            state.SkipWithError("curl failed");
    if (server().served() - before != state.iterations() * state.range(0))
        state.SkipWithError("curl did not fetch every answer");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A bridge with its built-in plugins, whose answers the web view counts.
class PluginPath {
public:
    PluginPath()
    {
        keelson::KELLog::setEnableLogging(false);
        keelson::registerClasses();
        bridge_ = package_.createBridge(host_, handler_);
    }
    ~PluginPath() { keelson::KELLog::setEnableLogging(true); }

    // One "get" of the URL, answered.
    void get(const std::string& url)
    {
        std::size_t target = webView_->evaluated + 1;
        bridge_->receiveMessage(R"({"type":"message","pluginId":"KeelsonHttp","methodName":"get","callbackId":"cb-)" +
                                std::to_string(target) + R"(","options":{"url":")" + url +
                                R"(","headers":{"Accept-Encoding":"identity"}}})");
        while (webView_->evaluated < target)
            g_main_context_iteration(nullptr, TRUE);
    }
    std::size_t answerBytes() const { return webView_->bytes; }

private:
    testing_support::BridgePackage package_{"{}"};
    std::shared_ptr<testing_support::CountingWebView> webView_ = std::make_shared<testing_support::CountingWebView>();
    // The bridge holds its delegate and handler weakly.
    std::shared_ptr<testing_support::BridgeHost> host_ = std::make_shared<testing_support::BridgeHost>(webView_);
    std::shared_ptr<testing_support::RecordingDelegationHandler> handler_ =
        std::make_shared<testing_support::RecordingDelegationHandler>();
    std::shared_ptr<keelson::KeelsonBridge> bridge_;
};

void BM_PluginLargeJson(benchmark::State& state)
{
    PluginPath plugin;
    std::string url = server().url("/large.json");
    for (auto _ : state)
        plugin.get(url);
    // A rejection would be a short script: each answer must hold the record (the
    // JSON writer spells some numbers shorter than the server did).
    if (plugin.answerBytes() < state.iterations() * server().largeSize() * 9 / 10)
        state.SkipWithError("an answer lacked the JSON");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(server().largeSize()));
}

void BM_PluginSmallRequests(benchmark::State& state)
{
    PluginPath plugin;
    std::string url = server().url("/small");
    long before = server().served();
    for (auto _ : state)
        for (std::int64_t i = 0; i < state.range(0); ++i)
            plugin.get(url);
    if (server().served() - before != state.iterations() * state.range(0))
        state.SkipWithError("a request did not reach the server");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The URL session alone, without bridge or plugin: what of the plugin's time is the
// session's. Completions on the main queue, as the plugin's answers end there.
void BM_SessionSmallRequests(benchmark::State& state)
{
    platform::UrlSession session({.delegateQueue = &platform::Dispatch::main()});
    platform::UrlRequest request(*platform::Url::parse(server().url("/small")));
    request.headers.add("Accept-Encoding", "identity");
    long before = server().served();
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            bool done = false;
            session.dataTask(request, [&](auto, auto, auto) { done = true; })->resume();
            while (!done)
                g_main_context_iteration(nullptr, TRUE);
        }
    }
    if (server().served() - before != state.iterations() * state.range(0))
        state.SkipWithError("a request did not reach the server");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Real time: the work is spread over the main thread, the bridge queue, the
// session's network thread and its delivery queue, or another process.
BENCHMARK(BM_Reference_CurlLargeJson)->ArgName("megabytes")->Arg(largeMegabytes)->UseRealTime();
BENCHMARK(BM_PluginLargeJson)->ArgName("megabytes")->Arg(largeMegabytes)->UseRealTime();
BENCHMARK(BM_Reference_CurlSmallRequests)->ArgName("requests")->Arg(smallRequests)->UseRealTime();
BENCHMARK(BM_PluginSmallRequests)->ArgName("requests")->Arg(smallRequests)->UseRealTime();
BENCHMARK(BM_SessionSmallRequests)->ArgName("requests")->Arg(smallRequests)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The plugin keeps the answers' cookies in the app's cookie store, as in the app.
    testing_support::TemporaryDirectory cookies;
    platform::CookieStorage::configureShared(cookies.path() / "Cookies.sqlite");
    return bench_support::runRegisteredBenchmarks(argc, argv);
}
