/*
 * Checks that settings survive on disk: first the atomic file write, then the store built on it,
 * then both with the writing process killed. The store tests compare what one UserDefaults object
 * holds with what a second one reads from the same file, which shows that a change was written and
 * not merely remembered. Broken files, failing writes and values JSON cannot hold each have a
 * test. The last part runs this test binary again as a child that writes without pause, kills it
 * and checks the file, round after round on the same file.
 */
#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/PropertyValueJson.h"
#include "Platform/Store/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program. The kill test copies it for its child.
extern char** environ;

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& file)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// Writes straight into the file, unlike writeFileAtomically, so it can plant contents that the
// store itself would not write.
void writeRaw(const fs::path& file, const std::string& contents) { std::ofstream(file, std::ios::binary) << contents; }

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    // The order of directory entries is unspecified, so a test that expects several names has to
    // sort them. Hidden files are included, which is how leftover temporary files show up.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> namesStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& name : namesIn(folder)) {
        if (name.starts_with(prefix))
            matching.push_back(name);
    }
    return matching;
}

// '#' in the shape stands for any decimal digit.
bool hasShape(std::string_view text, std::string_view shape)
{
    // With both ends given for each text, std::equal also compares the lengths, so a longer or
    // shorter name does not match.
    return std::equal(text.begin(), text.end(), shape.begin(), shape.end(),
                      [](char c, char expected) { return expected == '#' ? c >= '0' && c <= '9' : c == expected; });
}

unsigned modeOf(const fs::path& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    // Drops the file type bits and keeps the nine permission bits.
    return status.st_mode & 0777;
}

// ---- AtomicFile

class AtomicFileTest : public testing::Test {
protected:
    testing_support::TemporaryDirectory directory;
    fs::path file = directory.path() / "target.json";
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileWithTheRequestedPermissions)
{
    struct Case {
        FileAccess access;
        mode_t umask;
        unsigned mode;
    };
    // Standard access follows the umask: 0666 without the bits of 022 is 0644, and without those
    // of 077 it is 0600. Owner-only access is 0600 even where the umask would allow more.
    const Case cases[] = {
        {FileAccess::standard, 022, 0644},
        {FileAccess::standard, 077, 0600},
        {FileAccess::ownerOnly, 0, 0600},
        {FileAccess::ownerOnly, 022, 0600},
    };
    for (const Case& test : cases) {
        // The old file is longer and has mode 0644, so a write that kept its tail or its
        // permissions would show.
        writeRaw(file, std::string(10000, 'x'));
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        // The umask belongs to the whole process. It is put back right after the write, before an
        // assertion can leave the test and pass the changed mask on to later tests.
        mode_t previous = ::umask(test.umask);
        std::optional<Error> error = writeFileAtomically(file, "short", test.access);
        ::umask(previous);
        ASSERT_FALSE(error) << error->message;
        EXPECT_EQ(contentsOf(file), "short");
        EXPECT_EQ(modeOf(file), test.mode) << "umask " << std::oct << test.umask;
    }
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"target.json"});
}

TEST_F(AtomicFileTest, FailureReportsTheFileDomainAndErrnoAndLeavesNoTemporary)
{
    // The folder is not created for the caller here; the error carries the errno of the failed
    // step.
    std::optional<Error> missingFolder = writeFileAtomically(directory.path() / "missing" / "file", "x");
    ASSERT_TRUE(missingFolder);
    EXPECT_EQ(missingFolder->domain, "platform.file");
    EXPECT_EQ(missingFolder->code, ENOENT);

    // A folder in the way: the rename fails after the temporary file was written.
    fs::create_directory(file);
    std::optional<Error> folderInTheWay = writeFileAtomically(file, "x");
    ASSERT_TRUE(folderInTheWay);
    EXPECT_EQ(folderInTheWay->domain, "platform.file");
    EXPECT_EQ(folderInTheWay->code, EISDIR) << folderInTheWay->message;
    EXPECT_NE(folderInTheWay->message.find(file.string()), std::string::npos);
    // The folder in the way is still there and the temporary file written beside it has been
    // removed.
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"target.json"});
}

TEST_F(AtomicFileTest, RemovesOnlyItsOwnLeftovers)
{
    // The first two names begin with the prefix made from the target's own name, one of them with
    // nothing after it, and both must go. The others belong to another file, are the target
    // itself, or merely contain ".tmp-".
    for (const char* name :
         {".target.json.tmp-0badf00d", ".target.json.tmp-", ".other.json.tmp-12345678", "target.json", "x.tmp-1"})
        writeRaw(directory.path() / name, "left");
    removeAtomicWriteLeftovers(file);
    std::vector<std::string> names = namesIn(directory.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".other.json.tmp-12345678", "target.json", "x.tmp-1"}));
}

// ---- UserDefaults

class UserDefaultsTest : public testing::Test {
protected:
    testing_support::TemporaryDirectory directory;
    // The folders do not exist yet: the store creates them.
    fs::path folder = directory.path() / "Library" / "Preferences";
    fs::path file = folder / "test.json";
};

// One key per kind, and a read of each kind through the typed getter.
struct KindCase {
    std::string key;
    PropertyValue value;
    // Reads through one typed getter and hands the result back as a PropertyValue, so that getters
    // with different return types fit in one table.
    std::function<std::optional<PropertyValue>(const UserDefaults&, const std::string&)> read;
};

template <typename Getter>
auto asPropertyValue(Getter getter)
{
    return [getter](const UserDefaults& defaults, const std::string& key) -> std::optional<PropertyValue> {
        // The condition asks whether the getter found something, not what it found, so a stored
        // false would still count as a value.
        if (auto value = (defaults.*getter)(key))
            return PropertyValue(*value);
        return std::nullopt;
    };
}

std::vector<KindCase> oneKeyPerKind()
{
    // The values are close on purpose: 42, 42.0 and "42" differ only in kind, so a getter that
    // converted between kinds would answer for the wrong key.
    return {
        {"string", "text", asPropertyValue(&UserDefaults::string)},
        {"integer", 42, asPropertyValue(&UserDefaults::integer)},
        {"real", 42.0, asPropertyValue(&UserDefaults::real)},
        {"boolean", true, asPropertyValue(&UserDefaults::boolean)},
        {"bytes", Bytes{4, 2}, asPropertyValue(&UserDefaults::bytes)},
        {"array", PropertyArray{42, "42"}, asPropertyValue(&UserDefaults::array)},
        {"dictionary", PropertyDictionary{{"n", 42}}, asPropertyValue(&UserDefaults::dictionary)},
    };
}

TEST_F(UserDefaultsTest, TypedReadsAnswerOnlyForTheirOwnKind)
{
    UserDefaults defaults(file);
    const std::vector<KindCase> kinds = oneKeyPerKind();
    for (const KindCase& kind : kinds)
        defaults.set(kind.key, kind.value);

    for (const KindCase& getter : kinds) {
        // Each getter reads each key. With seven kinds that makes 49 pairs, of which the seven on
        // the diagonal must give the stored value and the other 42 nothing.
        for (const KindCase& stored : kinds) {
            SCOPED_TRACE(getter.key + " getter reading the " + stored.key + " key");
            std::optional<PropertyValue> value = getter.read(defaults, stored.key);
            // Both loops run over the same vector, so equal addresses mean the same kind.
            if (&getter == &stored)
                EXPECT_EQ(value, stored.value);
            else
                EXPECT_FALSE(value);
        }
        EXPECT_FALSE(getter.read(defaults, "missing"));
    }
    for (const KindCase& stored : kinds)
        EXPECT_EQ(defaults.object(stored.key), stored.value);
    EXPECT_FALSE(defaults.object("missing"));
}

TEST_F(UserDefaultsTest, EveryChangeIsInTheFileWhenTheCallReturns)
{
    UserDefaults writer(file);
    PropertyDictionary expected;
    for (const KindCase& kind : oneKeyPerKind()) {
        writer.set(kind.key, kind.value);
        expected.insert_or_assign(kind.key, kind.value);
    }
    // A string under the key "$data" must come back as that string, beside the real bytes value
    // stored above.
    writer.set("$data", "not bytes");
    expected.insert_or_assign("$data", "not bytes");
    // A second store reads the file while the writer still exists, so nothing here depends on the
    // writer's destructor.
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), expected);

    writer.set("integer", -7);
    writer.remove("string");
    // Removing a key that is not there is allowed and leaves the other values alone.
    writer.remove("never there");
    expected.insert_or_assign("integer", -7);
    expected.erase("string");
    EXPECT_EQ(writer.dictionaryRepresentation(), expected);
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), expected);
    EXPECT_TRUE(writer.synchronize());
}

TEST_F(UserDefaultsTest, ConcurrentWritersKeepEveryKey)
{
    constexpr int threads = 8;
    constexpr int keysPerThread = 25;
    UserDefaults defaults(file);
    std::vector<std::thread> writers;
    for (int thread = 0; thread < threads; ++thread) {
        writers.emplace_back([&defaults, thread] {
            for (int index = 0; index < keysPerThread; ++index) {
                std::string key = "t" + std::to_string(thread) + "-" + std::to_string(index);
                defaults.set(key, PropertyDictionary{{"thread", thread}, {"index", index}});
                // All the threads write this key, so its final value depends on timing. Any thread
                // number from 0 to 7 is right.
                defaults.set("shared", thread);
                EXPECT_TRUE(defaults.dictionary(key));
                // The result is not needed. The call copies out all the values while other threads
                // are changing them.
                defaults.dictionaryRepresentation();
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    PropertyDictionary values = defaults.dictionaryRepresentation();
    // 8 threads with 25 keys each make 200, and "shared" is one more: 201. A lost update would
    // leave fewer.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(threads * keysPerThread + 1));
    for (int thread = 0; thread < threads; ++thread) {
        for (int index = 0; index < keysPerThread; ++index) {
            std::string key = "t" + std::to_string(thread) + "-" + std::to_string(index);
            EXPECT_EQ(defaults.object(key), PropertyValue(PropertyDictionary{{"thread", thread}, {"index", index}}))
                << key;
        }
    }
    std::optional<std::int64_t> shared = defaults.integer("shared");
    ASSERT_TRUE(shared);
    EXPECT_GE(*shared, 0);
    EXPECT_LT(*shared, threads);
    // The file has to agree with memory after the threads are done, so a late write of an older
    // state would fail here.
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), values);
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    std::string valid = *jsonFromPropertyDictionary({{"a", 1}, {"b", "two"}});
    // Some of these are not valid JSON at all. Others are, but do not hold a dictionary at the top
    // or contain null, which is not a kind of value the store knows. The zero bytes need their
    // length given, since a plain C string would end at the first one.
    const std::string cases[] = {
        "",
        valid.substr(0, valid.size() / 2), // a torn write
        "{\"a\": 1",
        "[1, 2]",
        "\"a text\"",
        "{\"a\": null}",
        "{\"a\": \"\xff\"}",
        std::string("\0\0\0\0", 4),
    };
    for (const std::string& contents : cases) {
        SCOPED_TRACE(contents);
        // Each case starts with a fresh folder, so the single file moved aside is known to come
        // from this case.
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeRaw(file, contents);

        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
        EXPECT_FALSE(fs::exists(file));
        std::vector<std::string> aside = namesStartingWith(folder, "test.json.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(hasShape(aside[0], "test.json.corrupt-########T######.###Z")) << aside[0];
        // The unreadable contents are kept byte for byte under the new name, so they can still be
        // looked at.
        EXPECT_EQ(contentsOf(folder / aside[0]), contents);

        defaults.set("after", true);
        // After the move the store writes a good file under the old name, and opening that one
        // moves nothing aside: the count below stays at one.
        EXPECT_EQ(UserDefaults(file).boolean("after"), true);
        EXPECT_EQ(namesStartingWith(folder, "test.json.corrupt-").size(), 1u);
    }
}

TEST_F(UserDefaultsTest, FailedWriteStaysInMemoryAndSynchronizeWritesItLater)
{
    // A plain file where the store's folder should be makes every write fail.
    fs::create_directories(directory.path() / "Library");
    // The store can neither create a folder of this name nor put a file in it while the plain file
    // stands there.
    writeRaw(folder, "in the way");
    UserDefaults defaults(file);
    defaults.set("kept", "in memory");
    EXPECT_EQ(defaults.string("kept"), "in memory");
    EXPECT_FALSE(defaults.synchronize());
    // Asked twice, because a failed attempt must not count the change as written; a second call
    // that found nothing left to do would answer true.
    EXPECT_FALSE(defaults.synchronize());

    fs::remove(folder);
    // With the obstacle gone, synchronize creates the folder and writes the change that was
    // waiting in memory.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file).string("kept"), "in memory");
}

TEST_F(UserDefaultsTest, ValuesJsonCannotHoldAreRefusedAndTheOldValueStays)
{
    UserDefaults defaults(file);
    defaults.set("number", 1.5);
    // JSON has no form for NaN or infinity, and its text is UTF-8. The store refuses such a value
    // or key, so 1.5 stays under "number" and the other three keys are not made.
    defaults.set("number", std::nan(""));
    defaults.set("fresh", std::numeric_limits<double>::infinity());
    defaults.set("text", "\xff not UTF-8");
    defaults.set("\xff", 1);
    EXPECT_EQ(defaults.dictionaryRepresentation(), (PropertyDictionary{{"number", 1.5}}));
    // A refused value is not left waiting: there is nothing that synchronize would fail to write.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (PropertyDictionary{{"number", 1.5}}));
}

// The only test that touches the standard store: it can be configured once per process.
TEST_F(UserDefaultsTest, StandardStoreUsesTheConfiguredFile)
{
    UserDefaults::configureStandard(file);
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_EQ(standard.file(), file);
    standard.set("standard", 1);
    EXPECT_EQ(UserDefaults(file).integer("standard"), 1);
    UserDefaults::configureStandard(file); // naming the same file again is harmless
}

TEST(UserDefaultsDeathTest, StandardStoreMisuseStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whatever ran before
    // EXPECT_DEATH runs its statement in a child process, so neither the stop nor the configuring
    // below reaches the standard store of this process. The text is matched against what the child
    // writes to standard error.
    EXPECT_DEATH(UserDefaults::standard(), "before configureStandard");
    EXPECT_DEATH(
        {
            UserDefaults::configureStandard("/nonexistent/a.json");
            UserDefaults::standard();
            UserDefaults::configureStandard("/nonexistent/b.json");
        },
        "cannot move to /nonexistent/b.json");
}

// ---- The kill test: a child process writes large values in a loop and is killed with
// SIGKILL at varying moments. The file must always read as one complete value.

constexpr const char* writerFileVariable = "APP_TEST_DEFAULTS_WRITER_FILE";
// Holds the number of the pipe's write end as decimal text. The child inherits the descriptor
// under that same number.
constexpr const char* writerPipeVariable = "APP_TEST_DEFAULTS_WRITER_PIPE";
// Must match the suite and test name of the child's test below, since it is passed as the filter.
// After a rename on one side only, the child would run no test and report nothing.
constexpr const char* writerTestName = "UserDefaultsKillTest.DISABLED_WriterChild";

// Everything in the value follows from the generation number, so the parent can build the expected
// value again from the number it finds in the file. About half a megabyte of data makes a write
// last long enough to be hit by the kill.
PropertyValue generationValue(std::int64_t generation)
{
    Bytes payload(512 * 1024);
    // Byte 10 of generation 2 is 10 * 31 + 2 = 312, cut to eight bits: 56. The next generation
    // adds one to each byte, so a mixture of two generations cannot pass for either of them.
    for (std::size_t index = 0; index < payload.size(); ++index)
        payload[index] = static_cast<std::uint8_t>(index * 31 + static_cast<std::size_t>(generation));
    return PropertyDictionary{
        {"generation", generation},
        {"payload", std::move(payload)},
        {"text", std::string(64 * 1024, static_cast<char>('a' + generation % 26))},
    };
}

std::optional<std::int64_t> generationIn(const PropertyDictionary& values)
{
    // Gives nothing when the store has no "state" yet, as before the first write, or when it is
    // not a dictionary.
    auto found = values.find("state");
    if (found == values.end() || !found->second.dictionary())
        return std::nullopt;
    return found->second.dictionary()->at("generation").integer();
}

// The child's side, run by re-executing this binary with only this test selected.
// Continues from the generation in the file and reports each one after set() returns.
TEST(UserDefaultsKillTest, DISABLED_WriterChild)
{
    const char* file = std::getenv(writerFileVariable);
    const char* pipe = std::getenv(writerPipeVariable);
    // Without the two variables there is no parent to report to, so the test skips itself when
    // someone runs the disabled tests by hand.
    if (!file || !pipe)
        GTEST_SKIP() << "run by UserDefaultsKillTest.FileHoldsOneCompleteValueWhateverMomentTheWriterDies";
    int report = std::atoi(pipe);
    UserDefaults defaults(file);
    // A file without a state counts as generation 0, so the first write is 1. The loop has no end
    // condition: the child stops when it is killed or when a report cannot be delivered.
    for (std::int64_t generation = generationIn(defaults.dictionaryRepresentation()).value_or(0) + 1;; ++generation) {
        defaults.set("state", generationValue(generation));
        // The report comes after set() has returned, so a reported generation is known to be in
        // the file. Its eight bytes are below PIPE_BUF and enter the pipe whole or not at all.
        if (::write(report, &generation, sizeof generation) != static_cast<ssize_t>(sizeof generation))
            return; // the parent has gone
    }
}

// Owns the child process and the read end of its pipe. Use it in this order: nextReport() while
// the child runs, killAndWait(), then nextReport() until it is empty, because reports sent before
// the kill stay in the pipe. The destructor ends a child that a failed assertion left running.
class WriterChild {
public:
    explicit WriterChild(const fs::path& file)
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        reports_ = ends[0];
        ::fcntl(reports_, F_SETFD, FD_CLOEXEC); // only the write end goes to the child

        // On Linux this link names the running binary, so the child is the same build as the
        // parent.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> arguments{self, std::string("--gtest_filter=") + writerTestName,
                                           "--gtest_also_run_disabled_tests"};
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable)
            environment.emplace_back(*variable);
        environment.push_back(std::string(writerFileVariable) + "=" + file.string());
        environment.push_back(std::string(writerPipeVariable) + "=" + std::to_string(ends[1]));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's own test output would otherwise mix with the parent's.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The write end has no close-on-exec flag, so the child inherits it. The parent then
        // closes its own copy; if it stayed open, nextReport() would wait for ever after the
        // child's death instead of reaching the end of the pipe.
        int result = posix_spawn(&pid_, self.c_str(), &actions, nullptr, pointers(arguments).data(),
                                 pointers(environment).data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // posix_spawn returns the error number itself and does not report through errno.
        EXPECT_EQ(result, 0) << std::strerror(result);
    }

    ~WriterChild()
    {
        // killAndWait() sets pid_ to -1, so a child already reaped is not killed twice. The check
        // also matters because kill() with -1 addresses all processes the caller may signal.
        if (pid_ > 0)
            killAndWait();
        ::close(reports_);
    }

    // The next generation the child reports as written; empty once it has gone.
    std::optional<std::int64_t> nextReport()
    {
        std::int64_t generation = 0;
        ssize_t got = 0;
        do
            got = ::read(reports_, &generation, sizeof generation);
        while (got < 0 && errno == EINTR);
        // At the end of the pipe read() returns 0, which counts as no report, as does an error.
        if (got != static_cast<ssize_t>(sizeof generation))
            return std::nullopt;
        return generation;
    }

    // Returns the wait status.
    int killAndWait()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Waiting also reaps the child; without it a zombie process would be left behind for each
        // round.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return status;
    }

private:
    // The result points into the strings' own buffers and ends with the null pointer that
    // posix_spawn expects. The strings must outlive the result and stay unchanged while it is in
    // use.
    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
    int reports_ = -1;
};

TEST(UserDefaultsKillTest, FileHoldsOneCompleteValueWhateverMomentTheWriterDies)
{
    testing_support::TemporaryDirectory directory;
    const fs::path folder = directory.path() / "Preferences";
    const fs::path file = folder / "kill.json";
    // A failure prints the seed, so the same random choices can be repeated, though not the same
    // timing.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    constexpr int rounds = 24;
    // Carried from round to round, since all the children write the same file. 0 stands for the
    // file that does not exist yet.
    std::int64_t generationOnDisk = 0;
    int roundsWithLeftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriterChild child(file);

        // The child must have read the last complete value and carried on from it.
        std::optional<std::int64_t> first = child.nextReport();
        // If the last round left generation 8, the new child must report 9 first. A lower number
        // would mean a lost write, and 1 a file that could not be read. An empty report fails here
        // too, before it is dereferenced.
        ASSERT_EQ(first, generationOnDisk + 1);
        std::int64_t lastReported = *first;
        auto reportedAt = std::chrono::steady_clock::now();
        // Holds the longest gap seen between two reports. It starts at 1 because it becomes the
        // divisor of the random delay: with a gap of 5000 microseconds the kill comes 0 to 4999
        // after the last report read.
        std::chrono::microseconds writeCycle{1};
        for (unsigned more = 1 + random() % 3; more > 0; --more) {
            lastReported = child.nextReport().value_or(lastReported);
            auto now = std::chrono::steady_clock::now();
            writeCycle = std::max(writeCycle, std::chrono::duration_cast<std::chrono::microseconds>(now - reportedAt));
            reportedAt = now;
        }
        // The delay only spreads the kill over the phases of one write (encoding, writing,
        // flushing, renaming); what is checked below holds for any moment.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % writeCycle.count()));

        int status = child.killAndWait();
        // Makes sure that the kill ended the child, and not an earlier exit or crash of its own.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
        // The child may have written on during the delay. Its reports are still in the pipe and
        // must be read, or lastReported would lag behind the file and the check below would fail
        // without cause.
        while (std::optional<std::int64_t> report = child.nextReport())
            lastReported = *report;

        // Parses the file directly, because opening it through UserDefaults would move a broken
        // one aside and start empty.
        auto parsed = propertyValueFromJson(contentsOf(file));
        ASSERT_TRUE(parsed) << parsed.error().message;
        ASSERT_TRUE(parsed->dictionary());
        std::optional<std::int64_t> generation = generationIn(*parsed->dictionary());
        ASSERT_TRUE(generation);
        // The last reported write finished; the one after it may have landed too.
        EXPECT_TRUE(*generation == lastReported || *generation == lastReported + 1)
            << "file holds " << *generation << ", last reported " << lastReported;
        // Compares the whole value, payload included, so a file that parses but mixes two writes
        // fails as well.
        EXPECT_EQ(parsed->dictionary()->at("state"), generationValue(*generation));
        generationOnDisk = *generation;
        // A temporary file left behind means that the kill came between its creation and the
        // rename.
        if (!namesStartingWith(folder, ".kill.json.tmp-").empty())
            ++roundsWithLeftovers;
    }
    // Only recorded, not asserted: how many rounds hit the middle of a write depends on the timing
    // of the machine.
    testing::Test::RecordProperty("roundsKilledMidWrite", roundsWithLeftovers);

    // Opening the store again has to find the last generation, clear away the temporary files of
    // killed writers and move nothing aside as corrupt.
    UserDefaults defaults(file);
    EXPECT_EQ(generationIn(defaults.dictionaryRepresentation()), generationOnDisk);
    EXPECT_TRUE(namesStartingWith(folder, ".kill.json.tmp-").empty());
    EXPECT_TRUE(namesStartingWith(folder, "kill.json.corrupt-").empty());
    defaults.set("after", 1);
    EXPECT_EQ(UserDefaults(file).integer("after"), 1);
}

} // namespace
