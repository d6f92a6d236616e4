#pragma once

// A program run to its end as a child process: its exit status and what it wrote
// on standard output and error. Free of test macros, for benchmarks too.

#include <glib.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
    int exitStatus = -1; // -1 when it did not start or did not exit
    std::string out;
    std::string err;
};

// `words` is the program (a path, or a name looked up in PATH) and then its
// arguments. Nothing, with the reason in `failure`, when it cannot start.
inline std::optional<ProgramRun> runChildProgram(std::vector<std::string> words, std::string& failure)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint waitStatus = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &waitStatus,
                      &error)) {
        failure = "cannot start " + words.front() + ": " + error->message;
        g_error_free(error);
        return std::nullopt;
    }
    ProgramRun run;
    run.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    run.out = out;
    run.err = err;
    g_free(out);
    g_free(err);
    return run;
}

} // namespace testing_support
