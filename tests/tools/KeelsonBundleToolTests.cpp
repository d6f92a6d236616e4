// The keelson-bundle program, run as a studio runs it, against the updater's own
// download and verification code: what it packs, encrypts and publishes a device
// installs; what was tampered with, or made with another key, a device refuses and
// "verify" refuses too; and its command line fails clearly.

#include "Platform/Store/PropertyValueJson.h"
#include "Platform/Text/Base64.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Crypto/RSAPublicKey.h"
#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FakeNetworkMonitor.h"
#include "tests/support/KillableChild.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/Patience.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdateServerKey.h"
#include "tests/support/UpdaterTestbed.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::readFileText;
using testing_support::writeFileText;
using tidewell::AppVersionDec;
using tidewell::BundleInfo;

namespace {

using ToolRun = testing_support::ProgramRun;

// The built program's argument vector.
class CommandLine {
public:
    // The pointers in argv_ point into the strings of words_, so words_ has to be complete before
    // the first data() is taken: a later insertion could move the strings and leave the pointers
    // dangling. For the same reason the object must outlive each use of argv().
    explicit CommandLine(const std::vector<std::string>& arguments) : words_{KEELSON_BUNDLE_PROGRAM}
    {
        words_.insert(words_.end(), arguments.begin(), arguments.end());
        for (std::string& word : words_)
            argv_.push_back(word.data());
        // The spawn call finds the end of the arguments by this null pointer.
        argv_.push_back(nullptr);
    }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// The built program as a child process, with its standard output and error.
ToolRun runTool(const std::vector<std::string>& arguments)
{
    // The program's path comes first, as argv[0], and the arguments follow in their order.
    // Standard error is captured and is no terminal here, which the progress test relies on;
    // runToolOnTerminal is the counterpart for that.
    std::vector<std::string> words{KEELSON_BUNDLE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return testing_support::runProgram(words);
}

// What the program writes on standard error when that is a terminal (a
// pseudo-terminal here), with its exit status.
ToolRun runToolOnTerminal(const std::vector<std::string>& arguments)
{
    ToolRun run;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other end can be opened only after grantpt and unlockpt, so these come before the open
    // of ptsname below. On failure the test is marked as failed and an empty run is returned.
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    // Held open here until the end, so the terminal keeps what the program wrote.
    int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    // Standard input and output go to /dev/null, so only what the program writes on standard error
    // reaches the terminal.
    int nothing = ::open("/dev/null", O_RDWR);
    CommandLine command(arguments);
    GPid child = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the ended child to the waitpid below. Without it GLib would
    // collect the child itself and the exit status would be lost.
    if (g_spawn_async_with_fds(nullptr, command.argv(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child,
                               nothing, nothing, screen, &error)) {
        int waitStatus = 0;
        ::waitpid(child, &waitStatus, 0);
        // A program ended by a signal has no exit status; -1 stands for that, and no exit status
        // can equal it.
        run.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        char chunk[4096];
        // The child has ended by now, but `screen` is still open here, so the terminal never
        // reports an end of file. The descriptor was made non-blocking for that reason: once the
        // text is drained, read returns -1 and the loop ends instead of waiting for more.
        for (ssize_t count; (count = ::read(terminal, chunk, sizeof chunk)) > 0;)
            run.err.append(chunk, static_cast<std::size_t>(count));
    } else {
        ADD_FAILURE() << "cannot start the program: " << error->message;
        g_error_free(error);
    }
    ::close(nothing);
    ::close(screen);
    ::close(terminal);
    return run;
}

// The "name: value" lines a command prints.
std::map<std::string, std::string> printedFields(const std::string& out)
{
    // Each line is split at its first ": ", so a value may itself hold that pair. "checksum: ab12"
    // has it at index 8 and gives "checksum" and, from index 10, "ab12". Lines without the pair
    // are skipped, and of two lines with the same name the later one wins.
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

std::string noise(std::size_t size)
{
    platform::Bytes bytes = testing_support::randomBytes(size);
    return std::string(bytes.begin(), bytes.end());
}

// Script-like text that Brotli shrinks.
std::string script(std::size_t lines)
{
    std::string text;
    for (std::size_t line = 0; line < lines; ++line)
        text += "function step" + std::to_string(line) + "(state) { return state.frame + " + std::to_string(line % 13) +
            "; }\n";
    return text;
}

using WebFiles = std::map<std::string, std::string>;

// Four files in four places: one at the top, and three in folders of their own. The set mixes
// compressible text with random bytes, and one name holds a space, which has to survive the
// archive, the manifest and the URL. Tests that expect "of 4 files" depend on this count.
const WebFiles gameFiles{
    {"index.html", "<html><script src=\"js/app.js\"></script></html>"},
    {"js/app.js", script(3000)},
    {"css/game.css", "body { margin: 0 }"},
    {"img/hero sprite.png", noise(20000)},
};

// getStatus returns text, so an enumerator is turned into the same text by way of a throwaway
// BundleInfo. The other fields do not matter for that.
std::string statusText(tidewell::BundleStatus status) { return BundleInfo("any", "", status, "", "").getStatus(); }

// Base of all the tests of the program. Each test gets a fresh temporary folder, and path() places
// names in it, so tests cannot see each other's keys, archives or publish folders. The helpers
// play the two sides: makeWebFolder and makeKeys prepare what a studio has, release reads what was
// published, and deviceInstalls hands the result to the updater's own code.
class BundleToolTest : public testing::Test {
protected:
    // GoogleTest calls this once for each suite derived from the fixture, before the suite's first
    // test, so the fake monitor is in place before an updater is made.
    static void SetUpTestSuite() { testing_support::FakeNetworkMonitor::install(true); }

    fs::path path(const std::string& name) const { return folder.path() / name; }

    fs::path makeWebFolder(const std::string& name, const WebFiles& files) const
    {
        // Parent folders are made as needed, so "js/app.js" brings its "js" along. Files already
        // in the folder stay unless `files` names them again; a second call with the same name
        // adds to the first.
        for (const auto& [file, content] : files) {
            fs::create_directories((path(name) / file).parent_path());
            writeFileText(path(name) / file, content);
        }
        return path(name);
    }

    // A key pair made by the program: {private.pem, public.pem text}.
    std::pair<fs::path, std::string> makeKeys(const std::string& name) const
    {
        ToolRun run = runTool({"keygen", "--out", path(name).string()});
        // A function that returns a value cannot use ASSERT, so a failed keygen is recorded here
        // and the caller goes on.
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return {path(name) / "private.pem", readFileText(path(name) / "public.pem")};
    }

    AppVersionDec release(const fs::path& publish, const std::string& version) const
    {
        // The decoder is the updater's own, so a release.json that a device could not read fails
        // the test with the decoder's reason. The empty value returned then lets the caller's
        // checks of optional fields fail in turn.
        std::string reason;
        auto decoded = AppVersionDec::decode(readFileText(publish / "bundles" / version / "release.json"), &reason);
        EXPECT_TRUE(decoded) << reason;
        return decoded.value_or(AppVersionDec{});
    }

    // Whether the device installs this archive: its download (decryption and unpack)
    // succeeds and the answer's checksum matches. The unpacked folder, when it does.
    std::optional<fs::path> deviceInstalls(const std::string& archive, const std::string& checksum,
                                           const std::string& sessionKey, const std::string& publicKey)
    {
        // Each call builds a new device, so nothing that an earlier call installed can make this
        // one succeed. An empty sessionKey and publicKey stand for a bundle that is not encrypted.
        testing_support::UpdaterTestbed bed;
        bed.updater.setPublicKey(publicKey);
        testing_support::ArchiveServer server;
        server.serve("/bundle.zip", {archive});
        server.start();
        testing_support::CapturedStdout quiet;
        // The lambda captures the testbed, the server and the arguments by reference. `download`
        // is declared after the testbed and the server, so it is destroyed before them, and
        // finish() is called before the result is read.
        testing_support::OffMainCall<BundleInfo> download(
            [&] { return bed.updater.download(server.url("/bundle.zip"), "1.0.0", sessionKey); });
        download.finish();
        // The order matters: without a result there is nothing to dereference. A download that
        // succeeds is still refused when the checksum of the release does not match it.
        if (!download.result() ||
            !tidewell::archiveChecksumMatches(*download.result(), checksum, publicKey, *bed.logger))
            return std::nullopt;
        // The testbed ends with this function, so the files are copied to the fixture's folder,
        // where the caller can still read them. The counter gives every copy a folder of its own:
        // "installed-1", then "installed-2".
        fs::path unpacked = path("installed-" + std::to_string(++installs));
        fs::copy(bed.updater.bundleRoot() / download.result()->getId(), unpacked, fs::copy_options::recursive);
        return unpacked;
    }

    static void expectSameFiles(const fs::path& installed, const WebFiles& files)
    {
        // Counting finds files that should not be there, and the loop after it finds changed ones.
        // Folders are left out of the count: gameFiles makes three folders and four files, and the
        // count is 4.
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(installed))
            count += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(count, files.size());
        for (const auto& [file, content] : files)
            EXPECT_EQ(readFileText(installed / file), content) << file;
    }

    testing_support::TemporaryDirectory folder;
    // Shared by deviceInstalls and deviceBuilds; each raises it before use, so their numbered
    // folders start at 1 and do not collide.
    int installs = 0;
};

// ---- archives ------------------------------------------------------------------

class PackedArchiveTest : public BundleToolTest, public testing::WithParamInterface<bool> {};

// Follows one bundle the whole way, once plain and once encrypted: pack it, compare what the
// program printed with the release.json it published, install the published archive as a device
// does, and let "verify" judge the same release. The installed files must equal the input byte for
// byte.
TEST_P(PackedArchiveTest, IsInstalledByTheDeviceAndPassesVerify)
{
    const bool encrypted = GetParam();
    const fs::path web = makeWebFolder("web", gameFiles);
    std::vector<std::string> pack{"pack", web.string(), "--version", "1.0.0", "--publish", path("pub").string()};
    // Stays empty in the plain case, and the device is then set up with an empty public key.
    std::string publicKey;
    if (encrypted) {
        auto [privateKey, publicText] = makeKeys("keys");
        publicKey = publicText;
        pack.insert(pack.end(), {"--key", privateKey.string()});
    }
    ToolRun run = runTool(pack);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    AppVersionDec published = release(path("pub"), "1.0.0");
    auto printed = printedFields(run.out);
    EXPECT_EQ(printed["version"], "1.0.0");
    EXPECT_EQ(published.version, "1.0.0");
    ASSERT_TRUE(published.checksum);
    EXPECT_EQ(printed["checksum"], *published.checksum);
    EXPECT_EQ(published.session_key.has_value(), encrypted);
    const std::string sessionKey = published.session_key.value_or("");
    // For a plain bundle both sides are empty: operator[] adds an empty entry for a line that was
    // not printed, and sessionKey fell back to "". A session key that was printed but not
    // published, or the reverse, fails here.
    EXPECT_EQ(printed["session_key"], sessionKey);

    // The bytes are taken from the publish folder and not from a file of --out, because that is
    // what an update server hands out.
    const std::string served = readFileText(path("pub") / "bundles" / "1.0.0" / "bundle.zip");
    auto installed = deviceInstalls(served, *published.checksum, sessionKey, publicKey);
    ASSERT_TRUE(installed) << "the device refused the bundle";
    expectSameFiles(*installed, gameFiles);

    std::vector<std::string> verify{"verify", "--release", (path("pub") / "bundles" / "1.0.0").string()};
    if (encrypted)
        verify.insert(verify.end(), {"--public-key", (path("keys") / "public.pem").string()});
    ToolRun verified = runTool(verify);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_EQ(verified.out, "OK\n");
}

// Bool() runs the test with false and then with true, and the name function turns these into
// "Plain" and "Encrypted".
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, PackedArchiveTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Encrypted" : "Plain"; });

TEST_F(BundleToolTest, AnUnencryptedChecksumIsTheArchivesSha256)
{
    const fs::path web = makeWebFolder("web", gameFiles);
    ToolRun run = runTool({"pack", web.string(), "--version", "2.0.0", "--out", path("game.zip").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The expected value is computed from the finished file by the test's own helper, so the
    // program is not compared with itself.
    EXPECT_EQ(printedFields(run.out)["checksum"], testing_support::sha256Hex(readFileText(path("game.zip"))));
    // count() is used because operator[] would create the entry whose absence is checked.
    EXPECT_EQ(printedFields(run.out).count("session_key"), 0u);
}

// One row per way a bundle can be wrong; the first row shows the fixture itself is sound.
struct Tampering {
    const char* name;
    // The verdict expected of both the device and "verify"; the test holds the two to the same
    // answer.
    bool accepted;
};

// GoogleTest finds this function by the argument's type and prints the case's name with it;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const Tampering& tampering, std::ostream* out) { *out << tampering.name; }

class TamperedArchiveTest : public BundleToolTest, public testing::WithParamInterface<Tampering> {};

TEST_P(TamperedArchiveTest, IsRefusedByTheDeviceAndByVerify)
{
    auto [privateKey, publicKey] = makeKeys("keys");
    auto [otherPrivateKey, otherPublicKey] = makeKeys("other-keys");
    // Two releases are packed with the same key. The second one supplies a checksum that is
    // genuine, made with the right key, and yet belongs to other contents.
    for (const char* version : {"1.0.0", "1.0.1"}) {
        WebFiles files = gameFiles;
        files["index.html"] += version; // two different archives
        ToolRun run = runTool({"pack", makeWebFolder(std::string("web-") + version, files).string(), "--version",
                               version, "--key", privateKey.string(), "--publish", path("pub").string()});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    AppVersionDec first = release(path("pub"), "1.0.0");
    AppVersionDec second = release(path("pub"), "1.0.1");
    std::string archive = readFileText(path("pub") / "bundles" / "1.0.0" / "bundle.zip");
    std::string checksum = *first.checksum;
    std::string publicKeyFile = (path("keys") / "public.pem").string();
    std::string devicePublicKey = publicKey;

    // The name picks the one thing that is changed. "untouched" matches no branch, so archive,
    // checksum and keys stay as published. "flipped byte" inverts the lowest bit of the middle
    // byte and keeps the length, so a check of the size alone would not notice it.
    const std::string tampering = GetParam().name;
    if (tampering == "flipped byte")
        archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x01);
    else if (tampering == "wrong key") {
        // The device and "verify" must get the same wrong key: one takes its text, the other its
        // file.
        publicKeyFile = (path("other-keys") / "public.pem").string();
        devicePublicKey = otherPublicKey;
    } else if (tampering == "checksum of another archive")
        checksum = *second.checksum;
    writeFileText(path("given.zip"), archive);

    // The session key is always the one of the first release. In the case with the other checksum
    // the archive can therefore still be decrypted, and only the comparison of checksums is left
    // to refuse it.
    EXPECT_EQ(deviceInstalls(archive, checksum, *first.session_key, devicePublicKey).has_value(), GetParam().accepted);
    ToolRun verified = runTool({"verify", path("given.zip").string(), "--checksum", checksum, "--session-key",
                                *first.session_key, "--public-key", publicKeyFile});
    if (GetParam().accepted) {
        EXPECT_EQ(verified.exitStatus, 0) << verified.err;
        EXPECT_EQ(verified.out, "OK\n");
    } else {
        // 1 is the status of a bundle that fails verification. The table of bad invocations
        // further down expects 2 and 3, so a script can tell a refused bundle from a mistyped
        // command.
        EXPECT_EQ(verified.exitStatus, 1);
        EXPECT_THAT(verified.err, StartsWith("keelson-bundle: verify: "));
        EXPECT_THAT(verified.out, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedArchiveTest,
                         testing::Values(Tampering{"untouched", true}, Tampering{"flipped byte", false},
                                         Tampering{"wrong key", false},
                                         Tampering{"checksum of another archive", false}),
                         [](const testing::TestParamInfo<Tampering>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the spaces are removed: "flipped byte" becomes
                             // "flippedbyte".
                             std::string name = info.param.name;
                             std::erase(name, ' ');
                             return name;
                         });

// ---- manifests -----------------------------------------------------------------

class ManifestBundleTest : public BundleToolTest {
protected:
    // Publishes gameFiles as version 1.0.0 for a server already listening, and
    // serves every published file there.
    void publishAndServe(bool keyed, bool brotli)
    {
        // The server starts first because its address goes into the manifest through --base-url.
        // The files can be served only after the program has written them, so that follows the
        // run.
        server.start();
        std::vector<std::string> manifest{"manifest",   makeWebFolder("web", gameFiles).string(),
                                          "--version",  "1.0.0",
                                          "--base-url", server.url("/"),
                                          "--publish",  path("pub").string()};
        if (brotli)
            manifest.push_back("--brotli");
        if (keyed) {
            keys = makeKeys("keys");
            manifest.insert(manifest.end(), {"--key", keys.first.string()});
        }
        ToolRun run = runTool(manifest);
        // In this helper a failed ASSERT returns to the test and does not end it. Callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE, as they would otherwise go on with an empty
        // `published`.
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const fs::path files = path("pub") / "bundles" / "1.0.0" / "files";
        // Serves each file under the path it has below "files", with forward slashes:
        // "files/js/app.js.br" on disk becomes "/bundles/1.0.0/files/js/app.js.br". Folders are
        // passed over.
        for (const auto& entry : fs::recursive_directory_iterator(files)) {
            if (entry.is_regular_file())
                server.serve("/bundles/1.0.0/files/" + fs::relative(entry.path(), files).generic_string(),
                             {readFileText(entry.path())});
        }
        published = release(path("pub"), "1.0.0");
    }

    // The folder the device's manifest download built, when it completed (PENDING).
    std::optional<fs::path> deviceBuilds()
    {
        testing_support::UpdaterTestbed bed;
        // No test creates this folder, so the device finds no built-in copy of a file there and
        // has to get the contents from the server.
        bed.updater.setBuiltinWebFolder(path("no-builtin-files"));
        // The key text is empty when publishAndServe ran without a key, which matches a manifest
        // without a session key.
        bed.updater.setPublicKey(keys.second);
        testing_support::CapturedStdout quiet;
        testing_support::OffMainCall<BundleInfo> download([&] {
            return bed.updater.downloadManifest(*published.manifest, "1.0.0", published.session_key.value_or(""));
        });
        download.finish();
        // A result alone is not enough: the status must also be the one of a bundle that is
        // complete and waiting to be used. Whatever else comes back counts as refused.
        if (!download.result() || download.result()->getStatus() != statusText(tidewell::BundleStatus::PENDING))
            return std::nullopt;
        fs::path built = path("built-" + std::to_string(++installs));
        fs::copy(bed.updater.bundleRoot() / download.result()->getId(), built, fs::copy_options::recursive);
        return built;
    }

    ToolRun verifyRelease(const std::optional<fs::path>& publicKey) const
    {
        // Works on the publish folder on disk and not through the server, so a test that damages a
        // file has to change both places. Without a key the option is left out altogether.
        std::vector<std::string> verify{"verify", "--release", (path("pub") / "bundles" / "1.0.0").string()};
        if (publicKey)
            verify.insert(verify.end(), {"--public-key", publicKey->string()});
        return runTool(verify);
    }

    testing_support::ManifestServer server;
    // Path of the private key and text of the public one, as makeKeys returns them. Both stay
    // empty unless the bundle was published with a key.
    std::pair<fs::path, std::string> keys;
    // Read from release.json as the last step of publishAndServe, so it is filled only when the
    // steps before it succeeded.
    AppVersionDec published;
};

// One way of publishing a manifest: `keyed` encrypts it with a fresh key pair, and `brotli` passes
// --brotli. `name` becomes the last part of the test's name, so it has to be letters and digits.
struct ManifestKind {
    const char* name;
    bool keyed;
    bool brotli;
};

void PrintTo(const ManifestKind& kind, std::ostream* out) { *out << kind.name; }

class ManifestRoundTripTest : public ManifestBundleTest, public testing::WithParamInterface<ManifestKind> {};

// The manifest's counterpart of the archive round trip. It checks the names and hashes in the
// published manifest, lets a device build the bundle from single files, compares the result with
// the input, and has "verify" accept the same folder.
TEST_P(ManifestRoundTripTest, IsBuiltByTheDeviceFileByFileAndPassesVerify)
{
    const ManifestKind kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(publishAndServe(kind.keyed, kind.brotli));
    ASSERT_TRUE(published.manifest);
    EXPECT_EQ(published.session_key.has_value(), kind.keyed);
    std::vector<std::string> names;
    for (const auto& entry : *published.manifest) {
        names.push_back(entry.file_name.value_or(""));
        // Encrypted hashes are no longer hexadecimal text.
        EXPECT_EQ(tidewell::isSha256Hex(entry.file_hash.value_or("")), !kind.keyed) << names.back();
    }
    // Text assets travel as Brotli copies when asked, the picture always as it is.
    const std::string br = kind.brotli ? ".br" : "";
    EXPECT_THAT(
        names,
        testing::UnorderedElementsAre("index.html" + br, "js/app.js" + br, "css/game.css" + br, "img/hero sprite.png"));

    auto built = deviceBuilds();
    ASSERT_TRUE(built) << "the device refused the bundle";
    expectSameFiles(*built, gameFiles);
    // Shows that the device really asked the server for the file, under its ".br" name when the
    // file was compressed. Equal contents alone would not tell where they came from.
    EXPECT_THAT(server.requestedPaths(), testing::Contains("/bundles/1.0.0/files/js/app.js" + br));

    // The public key lies beside the private one, so its path is found through the parent folder.
    // A plain bundle is verified without a key.
    ToolRun verified =
        verifyRelease(kind.keyed ? std::optional(keys.first.parent_path() / "public.pem") : std::nullopt);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_EQ(verified.out, "OK\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ManifestRoundTripTest,
                         testing::Values(ManifestKind{"Plain", false, false},
                                         ManifestKind{"EncryptedBrotli", true, true}),
                         [](const testing::TestParamInfo<ManifestKind>& info) { return std::string(info.param.name); });

TEST_F(ManifestBundleTest, AFlippedByteInOneServedFileIsRefusedByTheDeviceAndByVerify)
{
    ASSERT_NO_FATAL_FAILURE(publishAndServe(true, true));
    const fs::path served = path("pub") / "bundles" / "1.0.0" / "files" / "img" / "hero sprite.png";
    std::string bytes = readFileText(served);
    // Changes one bit of the picture, which is 20000 random bytes before it is encrypted, and
    // leaves its size alone.
    bytes[100] = static_cast<char>(bytes[100] ^ 0x20);
    writeFileText(served, bytes);
    // The device reads from the server and "verify" from the disk, so the damaged bytes are put in
    // both places.
    server.serve("/bundles/1.0.0/files/img/hero sprite.png", {bytes});

    EXPECT_FALSE(deviceBuilds());

    ToolRun verified = verifyRelease(path("keys") / "public.pem");
    EXPECT_EQ(verified.exitStatus, 1);
    // The message has to name the damaged file, and the next check makes sure that an intact one
    // is not blamed with it.
    EXPECT_THAT(verified.err, HasSubstr("verify: img/hero sprite.png: "));
    EXPECT_THAT(verified.err, testing::Not(HasSubstr("app.js")));

    makeKeys("other-keys");
    ToolRun otherKey = verifyRelease(path("other-keys") / "public.pem");
    EXPECT_EQ(otherKey.exitStatus, 1);
    // With a key from another pair even an undamaged file fails, so this message names the script
    // that was not mentioned before.
    EXPECT_THAT(otherKey.err, HasSubstr("js/app.js.br: "));
}

// ---- keys ----------------------------------------------------------------------

TEST_F(BundleToolTest, KeygenWritesAKeyPairTheDeviceReadsAndNeverOverwritesIt)
{
    auto [privateKey, publicKey] = makeKeys("keys");
    // This header marks a bare RSA key; a general public key would begin with "BEGIN PUBLIC KEY".
    // The load after it proves that the updater itself can read the text.
    EXPECT_THAT(publicKey, StartsWith("-----BEGIN RSA PUBLIC KEY-----\n"));
    auto loaded = tidewell::RSAPublicKey::load(publicKey);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(BN_num_bits(loaded->key().modulus()), 2048);
    // The comparison is for equality over all the permission bits: the owner may read and write,
    // and one further bit for the group or others fails the test.
    EXPECT_EQ(fs::status(privateKey).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string privateText = readFileText(privateKey);

    // The same folder is named again. The run has to fail, and both files must keep their text,
    // since a new key pair would no longer fit the bundles and apps made with the old one.
    ToolRun again = runTool({"keygen", "--out", path("keys").string()});
    EXPECT_EQ(again.exitStatus, 3);
    EXPECT_THAT(again.err, HasSubstr("already exists"));
    EXPECT_EQ(readFileText(privateKey), privateText);
    EXPECT_EQ(readFileText(path("keys") / "public.pem"), publicKey);
}

// ---- publishing ----------------------------------------------------------------

TEST_F(BundleToolTest, PublishingRefusesAnExistingVersionUnlessForcedAndKeepsChannels)
{
    const fs::path web = makeWebFolder("web", gameFiles);
    const std::string pub = path("pub").string();
    ASSERT_EQ(runTool({"pack", web.string(), "--version", "1.0.0", "--publish", pub}).exitStatus, 0);
    // The first publish into a new folder also creates the channel list. It holds one public
    // channel, "production", which follows the latest version and is the default.
    const std::string defaultChannels = readFileText(path("pub") / "channels.json");
    EXPECT_EQ(defaultChannels,
              R"({"channels":[{"allow_self_set":true,"id":"production","name":"production",)"
              R"("public":true,"version":"latest"}],"default":"production"})"
              "\n");

    // Changed contents give the forced release another checksum, so its release.json must differ
    // from the earlier one.
    writeFileText(web / "index.html", "<html>changed</html>");
    ToolRun refused = runTool({"pack", web.string(), "--version", "1.0.0", "--publish", pub});
    EXPECT_EQ(refused.exitStatus, 3);
    EXPECT_THAT(refused.err, HasSubstr("already exists (--force replaces it)"));
    // Read after the refused run and before the forced one, so the comparison below shows what
    // --force changed.
    const std::string before = readFileText(path("pub") / "bundles" / "1.0.0" / "release.json");

    ToolRun forced = runTool({"pack", web.string(), "--version", "1.0.0", "--publish", pub, "--force"});
    ASSERT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_NE(readFileText(path("pub") / "bundles" / "1.0.0" / "release.json"), before);
    EXPECT_EQ(*release(path("pub"), "1.0.0").checksum, printedFields(forced.out)["checksum"]);

    // The options show up in the JSON below: --self-assign as "allow_self_set":true,
    // --no-auto-major as "disable_auto_update_to_major":true, and --default as the name at the
    // end. No option made the channel public, so "public" is false.
    ToolRun beta =
        runTool({"channel", pub, "beta", "--version", "1.0.0", "--self-assign", "--default", "--no-auto-major"});
    ASSERT_EQ(beta.exitStatus, 0) << beta.err;
    // A channel may not point at a version that does not exist. The file compared next still has
    // beta at 1.0.0, so the refused command changed nothing.
    ToolRun unpublished = runTool({"channel", pub, "beta", "--version", "3.0.0"});
    EXPECT_EQ(unpublished.exitStatus, 3);
    EXPECT_THAT(unpublished.err, HasSubstr("version 3.0.0 is not published"));
    EXPECT_EQ(
        readFileText(path("pub") / "channels.json"),
        R"({"channels":[{"allow_self_set":true,"id":"production","name":"production","public":true,"version":"latest"},)"
        R"({"allow_self_set":true,"disable_auto_update_to_major":true,"id":"beta","name":"beta","public":false,)"
        R"("version":"1.0.0"}],"default":"beta"})"
        "\n");

    // A channel is changed in its place, and keeps what the command does not name.
    ASSERT_EQ(runTool({"channel", pub, "production", "--version", "builtin"}).exitStatus, 0);
    // Only production's version differs from the text above. "builtin" is accepted although no
    // release has that name: like "latest" it is a rule word, and pack refuses such a word as a
    // version.
    EXPECT_EQ(
        readFileText(path("pub") / "channels.json"),
        R"({"channels":[{"allow_self_set":true,"id":"production","name":"production","public":true,"version":"builtin"},)"
        R"({"allow_self_set":true,"disable_auto_update_to_major":true,"id":"beta","name":"beta","public":false,)"
        R"("version":"1.0.0"}],"default":"beta"})"
        "\n");

    // Nothing of the refused or replaced runs is left beside the releases.
    std::vector<std::string> left;
    // Lists only the top level, where a staging folder would lie. The comparison names all the
    // entries allowed there, so one forgotten folder fails it.
    for (const auto& entry : fs::directory_iterator(path("pub")))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, testing::UnorderedElementsAre("bundles", "channels.json", "publish.generation"));
}

TEST_F(BundleToolTest, AChannelKeepsWhatNoOptionNamesAndTheListingShowsEachChannel)
{
    const fs::path web = makeWebFolder("web", gameFiles);
    const std::string pub = path("pub").string();
    ASSERT_EQ(runTool({"pack", web.string(), "--version", "1.0.0", "--publish", pub}).exitStatus, 0);

    // One "channel" command for beta, with the options it adds and the line it has to print.
    struct Step {
        std::vector<std::string> options;
        std::string printed;
    };
    // The steps build on each other: each one starts from what the previous ones left in
    // channels.json. After the first, "--version latest" alone must still print the rollout of
    // 10%. A rollout of 100 is the normal state and is not printed, while 0 is printed, so the two
    // must not be mixed up. The order of the rows cannot be changed without changing the expected
    // lines.
    const std::vector<Step> steps = {
        {{"--version", "1.0.0", "--public", "--self-assign", "--no-auto-major", "--rollout", "10"},
         "channel beta: version 1.0.0, public, self-assign, no auto major, rollout 10%"},
        {{"--version", "latest"}, "channel beta: version latest, public, self-assign, no auto major, rollout 10%"},
        {{"--rollout", "0.5"}, "channel beta: version latest, public, self-assign, no auto major, rollout 0.5%"},
        {{"--private", "--auto-major"}, "channel beta: version latest, self-assign, rollout 0.5%"},
        {{"--rollout", "100", "--no-self-assign", "--default"}, "channel beta: version latest (default)"},
        {{"--rollout", "0"}, "channel beta: version latest, rollout 0% (default)"},
    };
    for (const Step& step : steps) {
        std::vector<std::string> arguments{"channel", pub, "beta"};
        arguments.insert(arguments.end(), step.options.begin(), step.options.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, step.printed + "\n");
    }
    // What is stored after the last step. The rollout of 0 is written out as a number, and
    // "disable_auto_update_to_major" is gone because --auto-major lifted it.
    EXPECT_EQ(
        readFileText(path("pub") / "channels.json"),
        R"({"channels":[{"allow_self_set":true,"id":"production","name":"production","public":true,"version":"latest"},)"
        R"({"allow_self_set":false,"id":"beta","name":"beta","public":false,"rollout":0,"version":"latest"}],)"
        R"("default":"beta"})"
        "\n");

    // Without a channel name the command only lists, in the order of the file and in the same
    // wording, without the word "channel" in front.
    ToolRun listing = runTool({"channel", pub});
    EXPECT_EQ(listing.exitStatus, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "production: version latest, public, self-assign\n"
              "beta: version latest, rollout 0% (default)\n");
}

TEST_F(BundleToolTest, EachReleaseNamesTheNativeBuildsItRunsOnAndEveryChangeIsANewGeneration)
{
    const fs::path web = makeWebFolder("web", gameFiles);
    const std::string pub = path("pub").string();
    // Reads the file anew at each call, so the checks in the loop see what the latest run left.
    const auto generation = [&] { return readFileText(path("pub") / "publish.generation"); };
    struct Step {
        std::vector<std::string> arguments;
        int exitStatus;
        // The version whose release.json is read after the step. It must already be published
        // then, also when the step itself fails, so the refused steps name an older release.
        std::string release; // whose release.json is checked
        std::optional<std::string> lowest, highest;
        bool changes; // the folder
    };
    // Each way of touching the folder appears here: publishing with and without bounds, a refused
    // publish, a channel change, a refused one and a plain listing. The bound "0499" must come
    // back with its leading zero, so bounds are kept as the text that was given.
    const std::vector<Step> steps = {
        {{"pack", web.string(), "--version", "1.0.0", "--publish", pub}, 0, "1.0.0", std::nullopt, std::nullopt, true},
        {{"pack", web.string(), "--version", "1.1.0", "--publish", pub, "--min-native-build", "400",
          "--max-native-build", "0499"},
         0,
         "1.1.0",
         "400",
         "0499",
         true},
        {{"manifest", web.string(), "--version", "2.0.0", "--base-url", "https://cdn.example", "--publish", pub,
          "--min-native-build", "2.1.0"},
         0,
         "2.0.0",
         "2.1.0",
         std::nullopt,
         true},
        {{"pack", web.string(), "--version", "1.0.0", "--publish", pub}, 3, "1.0.0", std::nullopt, std::nullopt, false},
        {{"channel", pub, "production", "--version", "1.1.0"}, 0, "2.0.0", "2.1.0", std::nullopt, true},
        {{"channel", pub, "beta", "--version", "9.9.9"}, 3, "2.0.0", "2.1.0", std::nullopt, false},
        {{"channel", pub}, 0, "2.0.0", "2.1.0", std::nullopt, false},
    };
    // Empty at first, so the first publish counts as a change from nothing.
    std::string before;
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.arguments));
        ToolRun run = runTool(step.arguments);
        EXPECT_EQ(run.exitStatus, step.exitStatus) << run.err;
        const platform::PropertyValue release =
            platform::propertyValueFromJson(readFileText(path("pub") / "bundles" / step.release / "release.json"))
                .value();
        // A missing key becomes nullopt, which lets the comparison tell a bound that was not
        // written from one written as empty text.
        const auto bound = [&](const char* key) -> std::optional<std::string> {
            auto found = release.dictionary()->find(key);
            if (found == release.dictionary()->end())
                return std::nullopt;
            return *found->second.string();
        };
        EXPECT_EQ(bound("min_native_build"), step.lowest);
        EXPECT_EQ(bound("max_native_build"), step.highest);
        // The number one up and a token of its own: every server sees a change.
        number += step.changes ? 1 : 0;
        // Over the seven steps the number runs 1, 2, 3, 3, 4, 4, 4: it rises with each change and
        // stays when a command is refused or only lists.
        EXPECT_THAT(generation(), testing::MatchesRegex(std::to_string(number) + " [0-9a-f]{32}\n"));
        // Compares the whole line, token included. After a refused command or a listing the file
        // must be the same to the byte, not just show the same number.
        EXPECT_EQ(generation() != before, step.changes);
        before = generation();
    }
    // A device still installs such a release.
    ToolRun verified = runTool({"verify", "--release", (path("pub") / "bundles" / "1.1.0").string()});
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

// ---- the command line ----------------------------------------------------------

struct BadInvocation {
    const char* name;
    std::vector<std::string> arguments; // upper-case words stand for the fixture's paths
    // In this table 2 means that the command line itself is wrong, and 3 that it was understood
    // but something on the disk stands in the way, such as an existing file or a folder without
    // index.html.
    int exitStatus;
    // A part of the message, enough to show that the run failed for the reason meant by the row
    // and not for another one.
    const char* error;
};

void PrintTo(const BadInvocation& invocation, std::ostream* out) { *out << invocation.name; }

class BadInvocationTest : public BundleToolTest, public testing::WithParamInterface<BadInvocation> {};

TEST_P(BadInvocationTest, FailsWithItsExitStatusAndOneLine)
{
    const fs::path web = makeWebFolder("web", gameFiles);
    makeWebFolder("noindex", {{"main.html", "<html></html>"}});
    // A complete game with one link added, so the link is the only thing that can be refused. In
    // the same way "nested" has its index.html and differs only by the archive, whose upper-case
    // ending shows that the case of the letters does not matter.
    makeWebFolder("linked", gameFiles);
    makeWebFolder("nested", {{"index.html", "<html></html>"}, {"levels/pack.ZIP", "PK"}});
    fs::create_symlink("/etc/passwd", path("linked") / "passwd");
    writeFileText(path("existing.zip"), "kept");
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        // Only an argument that is one of these words as a whole is replaced; all others are
        // passed on as they are. PUB is the plain web folder: its rows fail before anything would
        // be published there.
        static const std::map<std::string, std::string> placeholders{
            {"WEB", "web"},     {"NOINDEX", "noindex"},       {"LINKED", "linked"}, {"NESTED", "nested"},
            {"OUT", "out.zip"}, {"EXISTING", "existing.zip"}, {"PUB", "web"}};
        auto found = placeholders.find(argument);
        arguments.push_back(found == placeholders.end() ? argument : path(found->second).string());
    }

    ToolRun run = runTool(arguments);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus);
    EXPECT_THAT(run.err, StartsWith("keelson-bundle: "));
    EXPECT_THAT(run.err, HasSubstr(GetParam().error));
    // One newline in all: the message is a single line, without the usage text after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.out, IsEmpty());
    // A failed run must not leave its output behind, not even a part of it, and must not touch a
    // file that was there before.
    EXPECT_FALSE(fs::exists(path("out.zip")));
    EXPECT_EQ(readFileText(path("existing.zip")), "kept");
}

// Each row has one mistake and is otherwise complete, because the program reports a single error
// and a second mistake could hide the one that is meant. "4.1" is neither a whole build number nor
// a version with three parts. 500 against 400 is a range upside down, and 400 against 4.1.0 cannot
// be compared at all. "MissingKey" passes a folder where a key file is expected.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInvocationTest,
    testing::Values(
        BadInvocation{"NoCommand", {}, 2, "no command given"},
        BadInvocation{"UnknownCommand", {"publish", "WEB"}, 2, "unknown command \"publish\""},
        BadInvocation{"MissingVersion", {"pack", "WEB", "--out", "OUT"}, 2, "--version is required"},
        BadInvocation{
            "VersionWithAPath", {"pack", "WEB", "--version", "../1.0", "--out", "OUT"}, 2, "bad version name"},
        BadInvocation{"VersionWithASlash", {"pack", "WEB", "--version", "1/0", "--out", "OUT"}, 2, "bad version name"},
        BadInvocation{"RuleWordAsVersion", {"pack", "WEB", "--version", "latest", "--out", "OUT"}, 2, "rule word"},
        BadInvocation{"NothingToWrite", {"pack", "WEB", "--version", "1.0.0"}, 2, "nothing to write"},
        BadInvocation{
            "UnknownOption", {"pack", "WEB", "--version", "1.0.0", "--out", "OUT", "--zip"}, 2, "unknown option --zip"},
        BadInvocation{"OptionWithoutValue", {"pack", "WEB", "--out", "OUT", "--version"}, 2, "--version needs a value"},
        BadInvocation{"MissingIndexHtml",
                      {"pack", "NOINDEX", "--version", "1.0.0", "--out", "OUT"},
                      3,
                      "has no index.html at its top"},
        BadInvocation{"SymbolicLink",
                      {"pack", "LINKED", "--version", "1.0.0", "--out", "OUT"},
                      3,
                      "symbolic links are not packed: passwd"},
        BadInvocation{"NestedArchive",
                      {"pack", "NESTED", "--version", "1.0.0", "--out", "OUT"},
                      3,
                      "would be unpacked on the device, not kept: levels/pack.ZIP"},
        BadInvocation{
            "ExistingOutput", {"pack", "WEB", "--version", "1.0.0", "--out", "EXISTING"}, 3, "already exists"},
        BadInvocation{
            "MissingKey", {"pack", "WEB", "--version", "1.0.0", "--out", "OUT", "--key", "NOINDEX"}, 3, "private key"},
        BadInvocation{"ManifestWithRelativeBaseUrl",
                      {"manifest", "WEB", "--version", "1.0.0", "--base-url", "cdn/game", "--out", "OUT"},
                      2,
                      "absolute http"},
        BadInvocation{"VerifyWithoutBundle", {"verify", "--public-key", "OUT"}, 2, "give either ARCHIVE"},
        BadInvocation{"AppConfigWithoutServer", {"app-config", "WEB"}, 2, "--server is required"},
        BadInvocation{"AppConfigWithAnFtpServer",
                      {"app-config", "WEB", "--server", "ftp://updates.example"},
                      2,
                      "needs an http or https URL"},
        BadInvocation{"AppConfigWithAnUnknownMode",
                      {"app-config", "WEB", "--server", "http://127.0.0.1:8765", "--direct-update", "sometimes"},
                      2,
                      "--direct-update is one of"},
        BadInvocation{"AppConfigOfAFolderThatIsNoPackage",
                      {"app-config", "WEB", "--server", "http://127.0.0.1:8765"},
                      3,
                      "holds neither Resources/ nor keelson.config.json; expected an app package (a folder holding "
                      "Resources/) or its Resources/ folder itself"},
        BadInvocation{"NativeBuildOfNoForm",
                      {"pack", "WEB", "--version", "1.0.0", "--out", "OUT", "--min-native-build", "4.1"},
                      2,
                      "--min-native-build needs a build number or a semantic version"},
        BadInvocation{"NativeRangeUpsideDown",
                      {"pack", "WEB", "--version", "1.0.0", "--out", "OUT", "--min-native-build", "500",
                       "--max-native-build", "400"},
                      2,
                      "--min-native-build 500 is above --max-native-build 400"},
        BadInvocation{"NativeBoundsOfTwoKinds",
                      {"manifest", "WEB", "--version", "1.0.0", "--base-url", "https://cdn.example", "--out", "OUT",
                       "--min-native-build", "400", "--max-native-build", "4.1.0"},
                      2,
                      "are not of one kind"},
        BadInvocation{"RolloutAboveAll",
                      {"channel", "PUB", "beta", "--version", "latest", "--rollout", "100.5"},
                      2,
                      "--rollout needs a percentage from 0 to 100"},
        BadInvocation{"RolloutInScientificNotation",
                      {"channel", "PUB", "beta", "--rollout", "1e1"},
                      2,
                      "--rollout needs a percentage"},
        BadInvocation{"ContradictingFlags",
                      {"channel", "PUB", "beta", "--version", "latest", "--public", "--private"},
                      2,
                      "--public and --private contradict each other"},
        BadInvocation{
            "NewChannelWithoutRule", {"channel", "PUB", "beta", "--public"}, 2, "the new channel beta needs --version"},
        BadInvocation{"SessionKeyWithoutPublicKey",
                      {"verify", "EXISTING", "--checksum", "c", "--session-key", "s"},
                      2,
                      "--session-key needs --public-key"}),
    [](const testing::TestParamInfo<BadInvocation>& info) { return std::string(info.param.name); });

TEST_F(BundleToolTest, AppConfigPointsTheUpdaterAtTheServerAndKeepsEveryOtherSetting)
{
    const auto [privateKey, publicKey] = makeKeys("keys");
    // The existing settings are chosen to show both sides: autoUpdate and directUpdate must be
    // changed, while appReadyTimeout, the other plugin and the top-level entries must come through
    // as they are.
    writeFileText(path("keelson.config.json"),
                  R"({"appId": "com.example.game", "packageClassList": ["KeelsonUpdaterPlugin"],
        "plugins": {"SplashScreen": {"backgroundColor": "#102030"},
                    "KeelsonUpdater": {"autoUpdate": false, "appReadyTimeout": 1234, "directUpdate": false}}})");

    // The server is given with a slash at its end, and the expected URLs below have just one slash
    // before "updates", "stats" and "channel_self".
    ToolRun run = runTool({"app-config", folder.path().string(), "--server", "http://127.0.0.1:8765/", "--public-key",
                           (path("keys") / "public.pem").string(), "--direct-update", "always"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    auto read = platform::propertyValueFromJson(readFileText(path("keelson.config.json")));
    ASSERT_TRUE(read) << read.error().message;
    // This reference and `plugins` below point into `read`, which has to stay alive until the last
    // check.
    const platform::PropertyDictionary& config = *read->dictionary();
    EXPECT_EQ(config.at("appId"), platform::PropertyValue("com.example.game"));
    EXPECT_EQ(config.at("packageClassList"), platform::PropertyValue(platform::PropertyArray{"KeelsonUpdaterPlugin"}));
    const platform::PropertyDictionary& plugins = *config.at("plugins").dictionary();
    EXPECT_EQ(plugins.at("SplashScreen"),
              platform::PropertyValue(platform::PropertyDictionary{{"backgroundColor", "#102030"}}));
    // The whole dictionary is compared, so a setting added beyond these seven would fail as well
    // as a missing one.
    const platform::PropertyDictionary expectedUpdater{{"autoUpdate", true},
                                                       {"appReadyTimeout", std::int64_t{1234}},
                                                       {"directUpdate", "always"},
                                                       {"updateUrl", "http://127.0.0.1:8765/updates"},
                                                       {"statsUrl", "http://127.0.0.1:8765/stats"},
                                                       {"channelUrl", "http://127.0.0.1:8765/channel_self"},
                                                       {"publicKey", publicKey}};
    EXPECT_EQ(plugins.at("KeelsonUpdater"), platform::PropertyValue(expectedUpdater));
}

// App --package takes the same two forms.
TEST_F(BundleToolTest, AppConfigTakesThePackageFolderOrItsResourcesFolder)
{
    const fs::path configFile = path("package") / "Resources" / "keelson.config.json";
    for (const fs::path& named : {path("package"), path("package") / "Resources"}) {
        SCOPED_TRACE(named);
        // The file is written afresh in each round. Otherwise the second round would find the
        // settings of the first and pass without the program doing anything.
        fs::create_directories(configFile.parent_path());
        writeFileText(configFile, R"({"plugins": {}})");
        ToolRun run = runTool({"app-config", named.string(), "--server", "http://127.0.0.1:8765"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        auto read = platform::propertyValueFromJson(readFileText(configFile));
        ASSERT_TRUE(read) << read.error().message;
        const auto& updater = *read->dictionary()->at("plugins").dictionary()->at("KeelsonUpdater").dictionary();
        EXPECT_EQ(updater.at("updateUrl"), platform::PropertyValue("http://127.0.0.1:8765/updates"));
    }
    // When the outer folder is named, the program must find the file inside Resources and must not
    // start a second one beside it.
    EXPECT_FALSE(fs::exists(path("package") / "keelson.config.json"));
}

TEST_F(BundleToolTest, ProgressIsShownOnATerminalOnlyForPackManifestAndVerify)
{
    const fs::path web = makeWebFolder("web", gameFiles);
    struct Case {
        std::vector<std::string> arguments;
        std::string line; // how the last one begins
    };
    // The order matters: the first two commands publish 1.0.0 as an archive and 2.0.0 as a
    // manifest, and the last two verify these releases. The two kinds report differently: files of
    // a manifest are verified one by one, while an archive is unpacked.
    const std::vector<Case> cases = {
        {{"pack", web.string(), "--version", "1.0.0", "--out", path("a.zip").string(), "--publish",
          path("pub").string()},
         "\rZipping 100%: "},
        {{"manifest", web.string(), "--version", "2.0.0", "--base-url", "https://cdn.example.com", "--publish",
          path("pub").string()},
         "\rPreparing files 100%: "},
        {{"verify", "--release", path("pub/bundles/2.0.0").string()}, "\rVerifying 100%: "},
        {{"verify", "--release", path("pub/bundles/1.0.0").string()}, "\rUnpacking 100%: 4 of 4 files"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0] + " " + test.line.substr(1));
        ToolRun onTerminal = runToolOnTerminal(test.arguments);
        EXPECT_EQ(onTerminal.exitStatus, 0) << onTerminal.err;
        EXPECT_THAT(onTerminal.err, HasSubstr(test.line));
        EXPECT_THAT(onTerminal.err, HasSubstr(" of 4 files"));
        // One line rewritten in place, ended once.
        EXPECT_EQ(std::count(onTerminal.err.begin(), onTerminal.err.end(), '\n'), 1) << onTerminal.err;
    }

    // The same kind of command, but with its standard error captured instead of shown on a
    // terminal. It uses --out alone, as version 1.0.0 is already published by now.
    ToolRun inAFile = runTool({"pack", web.string(), "--version", "1.0.0", "--out", path("b.zip").string()});
    EXPECT_EQ(inAFile.exitStatus, 0);
    EXPECT_THAT(inAFile.err, IsEmpty());
    ToolRun verifyInAFile = runTool({"verify", "--release", path("pub/bundles/2.0.0").string()});
    EXPECT_EQ(verifyInAFile.exitStatus, 0);
    EXPECT_THAT(verifyInAFile.err, IsEmpty());
}

// ---- staging leftovers ---------------------------------------------------------

// The staging folder in the publish folder once it holds part of an archive.
std::optional<fs::path> stagingWithArchive(const fs::path& publish)
{
    // The folder may not exist yet when the caller starts to poll. With the error code given, the
    // iterator is then simply at its end and the result is nullopt, where the other constructor
    // would throw.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(publish, error)) {
        // file_size returns the largest possible number when it fails, which is also above 0, so
        // the error has to be checked after it. An archive that is missing or still empty does not
        // count as staged.
        if (entry.path().filename().string().starts_with(".keelson-bundle-") &&
            fs::file_size(entry.path() / "plain.zip", error) > 0 && !error)
            return entry.path();
    }
    return std::nullopt;
}

// The pid in a staging folder's name ".keelson-bundle-<pid>-XXXXXX".
std::string ownerPid(const fs::path& staging)
{
    // For ".keelson-bundle-4711-a1b2c3" the prefix of 16 characters is cut off, and the text up to
    // the next hyphen, "4711", is left. The name must begin with that prefix, which
    // stagingWithArchive makes sure of.
    const std::string name = staging.filename().string().substr(std::strlen(".keelson-bundle-"));
    return name.substr(0, name.find('-'));
}

TEST_F(BundleToolTest, AKilledPackLeavesItsStagingForTheNextRunToRemoveAndThatRunsReleaseIsWhole)
{
    // 40 << 20 is 41,943,040 bytes. Writing that much takes a while, which gives the loop below
    // time to catch the program in the middle of it.
    const WebFiles files{{"index.html", "<p>film</p>"}, {"media/film.bin", noise(40 << 20)}};
    const fs::path web = makeWebFolder("web", files);
    const fs::path pub = path("pub");
    const std::vector<std::string> pack{"pack", web.string(), "--version", "1.0.0", "--publish", pub.string()};
    std::optional<fs::path> staging;
    {
        std::vector<std::string> words{KEELSON_BUNDLE_PROGRAM};
        words.insert(words.end(), pack.begin(), pack.end());
        testing_support::KillableChild killed(words);
        // Looks every millisecond, because the staging folder exists only while the program runs.
        // The deadline ends the loop if no archive ever appears, and the check after the block
        // then reports it.
        const auto end = std::chrono::steady_clock::now() + testing_support::patience;
        while (!(staging = stagingWithArchive(pub)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        killed.kill();
        // The wait makes sure that the process is gone and collected before the next run: until
        // then its pid would still exist, and the folder could pass for that of a live run.
        killed.wait();
    }
    ASSERT_TRUE(staging) << "the pack never staged its archive";
    ASSERT_TRUE(fs::is_directory(*staging));
    // The version's folder must not exist while its archive is only partly written, so a server
    // never finds half a release.
    EXPECT_FALSE(fs::exists(pub / "bundles" / "1.0.0"));

    // Folders of runs still going: one of this process, and one of a pid gone here
    // that is held, as a run on another host sharing the disk holds it.
    const fs::path live = pub / (".keelson-bundle-" + std::to_string(::getpid()) + "-live01");
    // Carries the dead program's pid, so the pid alone would mark it as abandoned; only the lock
    // taken below tells that it is in use.
    const fs::path elsewhere = pub / (".keelson-bundle-" + ownerPid(*staging) + "-held01");
    fs::create_directories(live);
    fs::create_directories(elsewhere);
    // O_CLOEXEC keeps the descriptor out of the program started next. The lock belongs to the open
    // descriptor, so it has to stay open until that run has ended.
    const int held = ::open(elsewhere.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The same command again, without --force: the killed run published nothing, so the version is
    // still free. Of the three staging folders it may remove only the one whose owner is dead and
    // which nobody holds.
    ToolRun again = runTool(pack);
    ::close(held);
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_FALSE(fs::exists(*staging));
    EXPECT_TRUE(fs::is_directory(live));
    EXPECT_TRUE(fs::is_directory(elsewhere));

    ToolRun verify = runTool({"verify", "--release", (pub / "bundles" / "1.0.0").string()});
    EXPECT_EQ(verify.exitStatus, 0) << verify.err;
    // The bundle was packed without a key, so the session key and the public key are empty. The
    // full comparison of the 40 MiB film shows that nothing of the broken archive got into the new
    // one.
    auto installed = deviceInstalls(readFileText(pub / "bundles" / "1.0.0" / "bundle.zip"),
                                    release(pub, "1.0.0").checksum.value_or(""), "", "");
    ASSERT_TRUE(installed);
    expectSameFiles(*installed, files);
}

TEST_F(BundleToolTest, HelpDescribesTheProgramAndEachCommand)
{
    ToolRun program = runTool({"--help"});
    EXPECT_EQ(program.exitStatus, 0);
    for (const char* command : {"keygen", "pack", "manifest", "channel", "verify", "app-config"}) {
        // The newline, the two spaces and the space after the name match a command's own entry in
        // the list, not a mention of it in some sentence.
        EXPECT_THAT(program.out, HasSubstr(std::string("\n  ") + command + " "));
        ToolRun help = runTool({command, "--help"});
        EXPECT_EQ(help.exitStatus, 0) << command;
        // Asked for with --help, the usage text is the result: it goes to standard output with
        // status 0, and standard error stays empty.
        EXPECT_THAT(help.out, StartsWith(std::string("usage: keelson-bundle ") + command + " "));
        EXPECT_THAT(help.err, IsEmpty());
    }
}

} // namespace
