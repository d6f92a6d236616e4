// The real App executables, in both builds, run as a user would run them.

#include "Platform/Threads/Dispatch.h"

#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
// After GoogleTest: Xlib defines None and Bool as macros.
#include "tests/support/X11Windows.h"

#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

using testing_support::patience;

// The name is compared with real output as well as shown: the version test expects it between the
// parentheses of the printed line, and the suite's naming function looks at how it begins.
struct Build {
    const char* executable;
    const char* name;
};

const Build builds[] = {{APP_EXECUTABLE, "all-in-one build"}, {APP_SHARED_EXECUTABLE, "shared-library build"}};

// What a finished process left behind.
struct Outcome {
    // These defaults also stand for a process ended by a signal, or one whose output could not be
    // collected, so a test checks exited before it trusts the status.
    bool exited = false;
    int status = -1;
    std::string out;
    std::string err;
};

// A child process whose output is collected until it exits, while the test pumps
// the main loop.
class RunningApp {
public:
    explicit RunningApp(const std::vector<std::string>& arguments)
    {
        // The pointers borrow the strings of the caller's vector, which outlives the start below.
        // GLib finds the end of the list by the closing null.
        std::vector<const char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_newv(
            argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
            &error);
        if (!process_) {
            ADD_FAILURE() << "cannot start " << arguments[0] << ": " << error->message;
            g_error_free(error);
            return;
        }
        // On Unix the identifier is the process id in decimal. It is kept because GLib gives it
        // out only while the process runs.
        pid_ = static_cast<pid_t>(std::stol(g_subprocess_get_identifier(process_)));
        // Reading starts at once, so a child that prints a lot cannot block on a full pipe. The
        // pending call holds this object's address, so the object must stay where it is until
        // collect has run.
        g_subprocess_communicate_utf8_async(process_, nullptr, nullptr, collect, this);
    }

    ~RunningApp()
    {
        // Without an outcome the callback is still pending and would write into a dead object. The
        // child is therefore killed and the loop pumped until collect has stored its result.
        if (process_ && !outcome_) {
            g_subprocess_force_exit(process_);
            waitForExit();
        }
        g_clear_object(&process_);
    }

    pid_t pid() const { return pid_; }

    void signal(int number) { g_subprocess_send_signal(process_, number); }

    // Pumps the main loop until collect has stored the outcome; a second call returns the same
    // one. After a timeout the failure is recorded and a default outcome stored, so the reference
    // is valid either way.
    const Outcome& waitForExit()
    {
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return outcome_.has_value(); }, patience))
            << "the process did not exit";
        if (!outcome_)
            outcome_.emplace();
        return *outcome_;
    }

private:
    static void collect(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<RunningApp*>(data);
        auto* process = G_SUBPROCESS(source);
        char* out = nullptr;
        char* err = nullptr;
        Outcome outcome;
        if (g_subprocess_communicate_utf8_finish(process, result, &out, &err, nullptr)) {
            // GLib allows asking for the exit status only after a normal exit, so a process ended
            // by a signal keeps -1.
            outcome.exited = g_subprocess_get_if_exited(process);
            outcome.status = outcome.exited ? g_subprocess_get_exit_status(process) : -1;
            outcome.out = out ? out : "";
            outcome.err = err ? err : "";
        }
        g_free(out);
        g_free(err);
        // Stored even when collecting failed, since waitForExit watches for a value and would
        // otherwise run into its timeout.
        self->outcome_ = outcome;
    }

    GSubprocess* process_ = nullptr;
    pid_t pid_ = 0;
    std::optional<Outcome> outcome_;
};

// GoogleTest finds this overload by argument lookup and prints the name for a parameter instead of
// its raw bytes.
void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

class AppProcess : public testing::TestWithParam<Build> {};

TEST_P(AppProcess, PrintsItsVersionAndBuild)
{
    RunningApp app({GetParam().executable, "--version"});
    const Outcome& outcome = app.waitForExit();

    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("App ") + APP_VERSION + " (" + GetParam().name + ")\n");
}

TEST_P(AppProcess, ShowsItsWindowAndEndsCleanlyOnSigterm)
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display) << "no X display; run under xvfb-run";
    // A window can vanish between listing and asking about it; such errors are not failures.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    testing_support::TemporaryDirectory data;
    // Declared after the data folder, so it is destroyed first: the process has ended before its
    // folder is deleted.
    RunningApp app({GetParam().executable, "--non-unique", "--data-dir", data.path().string(),
                    "--application-id=com.tidewell.test.e2e.app" + std::to_string(getpid())});
    // The signal waits for the window, because a SIGTERM that arrives before the app handles it
    // would kill the process and leave exited false.
    EXPECT_TRUE(platform::MainLoop::runUntil(
        [&] { return testing_support::shownWindowOf(display.get(), app.pid()).has_value(); }, patience))
        << "App put up no window";

    app.signal(SIGTERM);
    const Outcome& outcome = app.waitForExit();

    EXPECT_TRUE(outcome.exited) << "killed instead of exiting";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err.find("CRITICAL"), std::string::npos) << outcome.err;
    EXPECT_TRUE(std::filesystem::is_directory(data.path() / "Library"))
        << "the app's data must live in the data container given with --data-dir";
}

// The package's logging is off (KEELSON_DEBUG "false", no loggingBehavior), as in a
// release: the missing or broken configuration, which leaves the updater off, is
// still told on standard error.
TEST_P(AppProcess, SaysOnStandardErrorThatItsConfigurationIsMissingOrBroken)
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display) << "no X display; run under xvfb-run";
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    // Each entry pairs the expected line with the damage that causes it. Opening with trunc and
    // writing nothing leaves an empty file, which is not valid JSON.
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> damages{
        {"Unable to find keelson.config.json", [](const auto& file) { std::filesystem::remove(file); }},
        {"Unable to parse keelson.config.json", [](const auto& file) { std::ofstream(file, std::ios::trunc); }},
    };
    for (const auto& [line, damage] : damages) {
        SCOPED_TRACE(line);
        testing_support::TemporaryDirectory folder;
        const auto resources = folder.path() / "package" / "Resources";
        // Only the parent is made here; the recursive copy creates Resources itself. Damaging a
        // copy leaves the built app's own files whole for the other case and the other build.
        std::filesystem::create_directories(resources.parent_path());
        std::filesystem::copy(std::filesystem::path(GetParam().executable).parent_path() / "Resources", resources,
                              std::filesystem::copy_options::recursive);
        damage(resources / "keelson.config.json");
        RunningApp app({GetParam().executable, "--package", resources.parent_path().string(), "--non-unique",
                        "--data-dir", (folder.path() / "data").string(),
                        "--application-id=com.tidewell.test.e2e.config" + std::to_string(getpid())});
        EXPECT_TRUE(
            platform::MainLoop::runUntil([&] { return testing_support::shownWindowOf(display.get(), app.pid()).has_value(); }, patience))
            << "App put up no window";
        app.signal(SIGTERM);
        const Outcome& outcome = app.waitForExit();
        // The output is complete only after the exit, hence the check down here. The line must be
        // on standard error and must not appear on standard output as well.
        EXPECT_NE(outcome.err.find(line), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find(line), std::string::npos) << outcome.out;
    }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so "shared-library
// build" cannot be used as it is. It begins with "shared" and becomes SharedLibrary; the other
// name becomes AllInOne.
INSTANTIATE_TEST_SUITE_P(Builds, AppProcess, testing::ValuesIn(builds), [](const testing::TestParamInfo<Build>& info) {
    return std::string(info.param.name).find("shared") == 0 ? "SharedLibrary" : "AllInOne";
});

} // namespace
