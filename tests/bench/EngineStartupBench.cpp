// From process start to the start page's load-finished on WebKitGTK, each start a
// fresh child process. Run under `dbus-run-session -- xvfb-run -a`.
//
//   BM_Reference_RawStartup   bench_EngineStartupRawHost: a window and a web view
//                             loading the package's start page from a custom scheme
//                             that reads the files from disk; nothing else.
//   BM_RuntimeStartup         bench_EngineStartupRuntimeHost: the bridge view
//                             controller on the GTK backend over a small app package
//                             (the same public/ folder), its data in a fresh folder.
//
//   BM_PairedStartup          the two in turn, the "ratio" counter the median ratio of
//                             the pairs: the figure to trust on a busy machine.
//
// The time runs from just before the spawn to the child's "loaded" line; waiting
// for the child to end is outside it. Compare the first two with tests/bench/ratio.

#include "Platform/Gtk/WebKitEnvironment.h"
#include "tests/bench/BenchAppPackage.h"
#include "tests/bench/EngineBenchMain.h"
#include "tests/bench/PairedRuns.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A start page with the script and style sheet a game's first screen has.
struct SmallAppPackage {
    SmallAppPackage()
    {
        package.writeConfig("{}");
        package.write("public/index.html", R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>game</title><link rel="stylesheet" href="style.css"></head>
<body><canvas id="stage" width="640" height="360"></canvas><script src="game.js"></script></body></html>
)html");
        package.write("public/style.css", "html, body { margin: 0; background: #102030; }\n"
                                          "#stage { display: block; margin: 0 auto; }\n");
        package.write("public/game.js", R"js(
const context = document.getElementById('stage').getContext('2d');
context.fillStyle = '#f0c040';
context.fillRect(40, 40, 560, 280);
)js");
    }

    bench_support::BenchAppPackage package;
    testing_support::TemporaryDirectory data;
};

SmallAppPackage& smallApp()
{
    static SmallAppPackage made;
    return made;
}

// Milliseconds from the spawn to the child's "loaded" line, or a negative number
// when the child failed or said nothing within a minute.
double millisecondsToLoaded(const std::vector<std::string>& command)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string said;
    pollfd readable{output[0], POLLIN, 0};
    while (spawned && said.find("loaded\n") == std::string::npos && poll(&readable, 1, 60'000) > 0) {
        char buffer[64];
        const auto count = read(output[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(count));
    }
    const auto finished = std::chrono::steady_clock::now();
    close(output[0]);
    if (spawned)
        waitpid(child, nullptr, 0);
    if (said.find("loaded\n") == std::string::npos)
        return -1;
    return std::chrono::duration<double, std::milli>(finished - started).count();
}

bench_support::TimedRun startsOf(std::vector<std::string> command)
{
    // The children inherit the environment WebKit needs here.
    platform::gtk::prepareWebKitEnvironment();
    return [command = std::move(command)](std::string& failure) -> std::optional<double> {
        const double milliseconds = millisecondsToLoaded(command);
        if (milliseconds < 0) {
            failure = "no load reported by " + command.front();
            return std::nullopt;
        }
        return milliseconds;
    };
}

bench_support::TimedRun rawStarts() { return startsOf({RAW_HOST, smallApp().package.path("public").string()}); }

bench_support::TimedRun runtimeStarts()
{
    return startsOf({RUNTIME_HOST, smallApp().package.resources().parent_path().string(),
                     smallApp().data.path().string()});
}

void BM_Reference_RawStartup(benchmark::State& state) { bench_support::runTimed(state, rawStarts()); }
void BM_RuntimeStartup(benchmark::State& state) { bench_support::runTimed(state, runtimeStarts()); }
void BM_PairedStartup(benchmark::State& state) { bench_support::runPaired(state, rawStarts(), runtimeStarts()); }

BENCHMARK(BM_Reference_RawStartup)->UseManualTime();
BENCHMARK(BM_RuntimeStartup)->UseManualTime();
BENCHMARK(BM_PairedStartup)->Iterations(20)->Repetitions(1)->UseManualTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runInterleavedBenchmarks(argc, argv); }
