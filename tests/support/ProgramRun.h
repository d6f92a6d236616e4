#pragma once

// A program run to its end as a child process of the test: its exit status and
// what it wrote on standard output and error.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
    int exitStatus = -1; // -1 when it did not start or did not exit
    std::string out;
    std::string err;
};

// `words` is the program's path and then its arguments.
inline ProgramRun runProgram(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint waitStatus = 0;
    GError* error = nullptr;
    ProgramRun run;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &waitStatus,
                      &error)) {
        ADD_FAILURE() << "cannot start " << words.front() << ": " << error->message;
        g_error_free(error);
        return run;
    }
    run.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    run.out = out;
    run.err = err;
    g_free(out);
    g_free(err);
    return run;
}

} // namespace testing_support
