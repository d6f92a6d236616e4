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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
        package.write("public/style.css",
                      "html, body { margin: 0; background: #102030; }\n"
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

// How a child that never said "loaded" ended.
std::string endOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return " ended with status " + std::to_string(WEXITSTATUS(waitStatus));
    return " ended by signal " + std::to_string(WTERMSIG(waitStatus));
}

// Milliseconds from the spawn to the child's "loaded" line; nothing (the reason in
// `failure`) when the child failed or said nothing within a minute.
std::optional<double> millisecondsToLoaded(const std::vector<std::string>& command, std::string& failure)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        failure = "no pipe";
        return std::nullopt;
    }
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
    if (!spawned) {
        close(output[0]);
        failure = "cannot start " + command.front();
        return std::nullopt;
    }
    const auto deadline = started + std::chrono::minutes(1);
    std::string said;
    bool ended = false;
    while (!ended && said.find("loaded\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{output[0], POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0)
            continue; // a signal or the deadline: the loop's test decides
        char buffer[64];
        const auto count = read(output[0], buffer, sizeof buffer);
        if (count > 0)
            said.append(buffer, static_cast<std::size_t>(count));
        else
            ended = count == 0 || errno != EINTR;
    }
    const auto finished = std::chrono::steady_clock::now();
    close(output[0]);
    const bool loaded = said.find("loaded\n") != std::string::npos;
    if (!loaded && !ended)
        kill(child, SIGKILL);
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {}
    if (!loaded) {
        failure = command.front();
        failure.append(ended ? endOf(waitStatus) : " said nothing within a minute");
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(finished - started).count();
}

bench_support::TimedRun startsOf(std::vector<std::string> command)
{
    // The children inherit the environment WebKit needs here.
    platform::gtk::prepareWebKitEnvironment();
    return [command = std::move(command)](std::string& failure) { return millisecondsToLoaded(command, failure); };
}

bench_support::TimedRun rawStarts() { return startsOf({RAW_HOST, smallApp().package.path("public").string()}); }

bench_support::TimedRun runtimeStarts()
{
    return startsOf(
        {RUNTIME_HOST, smallApp().package.resources().parent_path().string(), smallApp().data.path().string()});
}

void BM_Reference_RawStartup(benchmark::State& state) { bench_support::runTimed(state, rawStarts()); }
void BM_RuntimeStartup(benchmark::State& state) { bench_support::runTimed(state, runtimeStarts()); }
void BM_PairedStartup(benchmark::State& state) { bench_support::runPaired(state, rawStarts(), runtimeStarts()); }

BENCHMARK(BM_Reference_RawStartup)->UseManualTime();
BENCHMARK(BM_RuntimeStartup)->UseManualTime();
BENCHMARK(BM_PairedStartup)->Iterations(20)->Repetitions(1)->UseManualTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runInterleavedBenchmarks(argc, argv); }
