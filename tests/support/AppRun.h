#pragma once

// The App executable run as a child process of an end-to-end test: its standard
// output and error read line by line on the main loop, waited for by the lines
// they hold.

#include "Platform/Threads/Dispatch.h"
#include "tests/support/Patience.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The end of the first whole line at or after `from` that holds every part.
inline std::optional<std::size_t> lineHolding(const std::string& text, const std::vector<std::string>& parts,
                                              std::size_t from)
{
    for (std::size_t start = from; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::nullopt; // a line still being written
        const std::string_view line(text.data() + start, end - start);
        bool holdsAll = true;
        for (const std::string& part : parts)
            holdsAll = holdsAll && line.find(part) != std::string_view::npos;
        if (holdsAll)
            return end + 1;
        start = end + 1;
    }
    return std::nullopt;
}

// One run of the App executable, its standard output and error read line by line on
// the main loop as they come. The process is killed when the run goes before it ends.
class AppRun {
public:
    // `moreArguments` go on the command line after these options: more options, or
    // links for the app to open.
    AppRun(const std::string& executable, const std::filesystem::path& package, const std::filesystem::path& data,
           const std::string& applicationId, const std::vector<std::string>& moreArguments = {})
    {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
        // The keychain stays in the data container whatever the session bus offers.
        g_subprocess_launcher_setenv(launcher, "KEELSON_KEYCHAIN", "file", TRUE);
        const std::string idOption = "--application-id=" + applicationId;
        std::vector<const char*> argv{executable.c_str(), "--package",  package.c_str(),
                                      "--data-dir",       data.c_str(), idOption.c_str()};
        for (const std::string& argument : moreArguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (!process_) {
            ADD_FAILURE() << "cannot start App: " << error->message;
            g_error_free(error);
            return;
        }
        state_->lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        readNextLine(std::make_unique<std::shared_ptr<State>>(state_));
        g_subprocess_wait_async(
            process_, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
                (*state)->exitStatus = g_subprocess_get_if_exited(G_SUBPROCESS(source))
                    ? g_subprocess_get_exit_status(G_SUBPROCESS(source))
                    : -1;
            },
            new std::shared_ptr<State>(state_));
    }

    ~AppRun()
    {
        if (process_ && !state_->exitStatus) {
            g_subprocess_force_exit(process_);
            platform::MainLoop::runUntil([&] { return state_->exitStatus.has_value(); }, patience);
        }
        g_clear_object(&process_);
    }

    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    const std::string& output() const { return state_->text; }
    pid_t pid() const { return process_ ? static_cast<pid_t>(std::stol(g_subprocess_get_identifier(process_))) : 0; }

    // Waits for a line that holds every part, printed at or after `from` (an offset
    // in output()); answers the offset just past it.
    std::optional<std::size_t> waitForLine(const std::vector<std::string>& parts, std::size_t from = 0)
    {
        std::optional<std::size_t> found;
        platform::MainLoop::runUntil(
            [&] { return (found = lineHolding(state_->text, parts, from)) || state_->exitStatus.has_value(); },
            patience);
        // After an exit, its last lines can still be on their way.
        if (!found && state_->exitStatus && platform::MainLoop::runUntil([&] { return state_->ended; }, patience))
            found = lineHolding(state_->text, parts, from);
        return found;
    }

    // Waits for the app to end by itself; answers its exit status (-1 when it did
    // not exit, or was killed).
    int waitForExit()
    {
        platform::MainLoop::runUntil([&] { return state_->exitStatus.has_value(); }, patience);
        return state_->exitStatus.value_or(-1);
    }

    // Ends the app as the desktop does; answers its exit status (-1 when it did not exit).
    int terminate()
    {
        if (!process_)
            return -1;
        g_subprocess_send_signal(process_, SIGTERM);
        platform::MainLoop::runUntil([&] { return state_->exitStatus.has_value(); }, patience);
        return state_->exitStatus.value_or(-1);
    }

private:
    // What the read callbacks still touch after this object has gone.
    struct State {
        GDataInputStream* lines = nullptr;
        std::string text;
        bool ended = false;
        std::optional<int> exitStatus;
        ~State() { g_clear_object(&lines); }
    };

    static void readNextLine(std::unique_ptr<std::shared_ptr<State>> state)
    {
        GDataInputStream* lines = (*state)->lines;
        g_data_input_stream_read_line_async(
            lines, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                gsize length = 0;
                char* line =
                    g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
                if (!line) {
                    (*state)->ended = true;
                    return;
                }
                (*state)->text.append(line, length).append("\n");
                g_free(line);
                readNextLine(std::move(state));
            },
            state.release());
    }

    GSubprocess* process_ = nullptr;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `gapplication <arguments...>` to its end while the main loop goes on; true
// when it succeeded. The App takes its lifecycle actions this way, by its bus name.
inline bool runGApplication(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"gapplication"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* tool = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!tool) {
        ADD_FAILURE() << "cannot run gapplication: " << error->message;
        g_error_free(error);
        return false;
    }
    auto done = std::make_shared<std::optional<bool>>();
    g_subprocess_wait_check_async(
        tool, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::optional<bool>>> done(
                static_cast<std::shared_ptr<std::optional<bool>>*>(data));
            **done = g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, nullptr);
        },
        new std::shared_ptr<std::optional<bool>>(done));
    const bool ended = platform::MainLoop::runUntil([&] { return done->has_value(); }, patience);
    if (!ended)
        g_subprocess_force_exit(tool);
    g_object_unref(tool);
    return ended && **done;
}

} // namespace testing_support
