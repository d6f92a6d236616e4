// Archive downloads against a loopback server: progress, resuming, versions,
// encrypted bundles, failures of the transfer and of the unpack, reachability, and
// a process killed while it unpacks.

#include "Platform/Net/UrlError.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Download/ArchiveTransfer.h"
#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"
#include "tests/support/ArchiveDownloadFixture.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/UpdateServerKey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::MainLoop;
using platform::UrlErrorCode;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_support::readFileText;
using testing_support::RunningDownload;
using testing_support::ZipEntry;
using tidewell::BundleInfo;
using tidewell::BundleStatus;
using tidewell::TidewellUpdater;
using tidewell::UpdaterError;

namespace {

// Drives the updater's downloads against a scripted loopback server and checks what each one
// leaves behind: a bundle or an error, the stored record, the partial file with its version
// marker, progress and statistics. A test first tells the server what to answer, then constructs a
// RunningDownload, which starts the transfer, and calls finish() before it reads bundle() or
// error(). Tests about resuming run two downloads on one testbed, where the second finds the files
// the first left in the documents folder. The parameterized suites reuse the same fixture for
// leftover files, error statuses and archive shapes, and the last test kills a forked child in the
// middle of an unpack.
class ArchiveDownloadTest : public testing_support::ArchiveDownloadFixture {};

// Transfer 10..70, its end, then the unpack of three entries (75, 76, 78, 81), 90, 100.
const std::vector<std::pair<int, bool>> progressAfterStart{
    {10, false}, {20, false}, {30, false}, {40, false}, {50, false}, {60, false}, {70, false},
    {70, true},  {75, false}, {76, false}, {78, false}, {81, false}, {90, false}, {100, false}};

TEST_F(ArchiveDownloadTest, AFullDownloadEndsPendingWithTheExactProgress)
{
    server.serve("/game.zip", {archive});
    // setServerFields takes the whole set, so the current fields are read first and two are
    // changed; versionOs keeps its value and is expected in the user agent below.
    auto fields = bed.updater.serverFields();
    fields.appId = "com.example.game";
    fields.pluginVersion = "7.1.0";
    bed.updater.setServerFields(fields);

    // The capture has to begin before the download starts and is taken after finish(), so that it
    // holds the lines of the whole run.
    testing_support::CapturedStdout output;
    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    download.finish();
    std::string printed = output.take();

    ASSERT_TRUE(download.bundle());
    const BundleInfo& bundle = *download.bundle();
    EXPECT_EQ(bundle.getVersionName(), "1.0.0");
    EXPECT_EQ(bundle.getStatus(), BundleInfo(bundle.getId(), "", BundleStatus::PENDING, "", "").getStatus());
    EXPECT_EQ(bundle.getChecksum(), checksumOfArchive());
    // The checksum must be on the stored record too, not just on the bundle handed to the caller.
    EXPECT_EQ(bed.updater.getBundleInfo(bundle.getId()).getChecksum(), checksumOfArchive());
    expectGameUnpacked(bundle.getId());
    expectResumeFilesGone();
    // Nothing named after the bundle's id may stay in the documents folder once the unpack is
    // done.
    EXPECT_FALSE(fs::exists(bed.documentsDir() / bundle.getId()));

    // The first report, 0 with its flag true, is kept out of progressAfterStart because a resumed
    // download does not send it; the tests below compare against the shared list without it.
    std::vector<std::pair<int, bool>> expected{{0, true}};
    expected.insert(expected.end(), progressAfterStart.begin(), progressAfterStart.end());
    EXPECT_EQ(bed.percents(), expected);
    for (const auto& reported : bed.progress())
        EXPECT_EQ(reported.id, bundle.getId());
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<testing_support::RecordingStatisticsSender::Statistic>{{"download_zip_start", "1.0.0"},
                                                                                  {"download_zip_complete", "1.0.0"}}));
    ASSERT_EQ(server.requests().size(), 1u);
    // A fresh download also sends a Range header, starting at byte 0, so a server sees the same
    // form of request in both cases.
    EXPECT_EQ(server.requests()[0].range, "bytes=0-");
    EXPECT_EQ(server.requests()[0].userAgent,
              "KeelsonUpdater/7.1.0 (com.example.game) ios/" + bed.updater.serverFields().versionOs);
    EXPECT_THAT(printed, HasSubstr("Download complete, total received bytes: " + std::to_string(archive.size())));
    // The printed percentages are not the reported ones: 80 appears in the output although the
    // progress list goes from 78 to 81.
    EXPECT_THAT(printed, HasSubstr("Downloading: 80% (unzipping)"));
    EXPECT_THAT(printed, HasSubstr("Downloading: 100% (complete)"));
}

TEST_F(ArchiveDownloadTest, AnInterruptedTransferResumesWithRangeForTheSameVersion)
{
    // After the bytes and the status, the third value is the offset at which the server drops the
    // connection; here half the archive is sent first.
    server.serve("/game.zip", {archive, 200, archive.size() / 2});
    RunningDownload first(bed.updater, server.url("/game.zip"), "1.0.0");
    first.finish();
    EXPECT_EQ(first.error().code, static_cast<long>(UrlErrorCode::networkConnectionLost));
    EXPECT_TRUE(onlyRecord().isErrorStatus());
    // Read before the second download, which removes the partial file. It must lie strictly
    // between nothing and the whole archive, or the second request would not show a real resume.
    std::uintmax_t kept = partialSize();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, archive.size());
    EXPECT_EQ(readFileText(bed.updater.downloadMarkerFile()), "1.0.0");

    server.serve("/game.zip", {archive});
    // Forgets the first download's reports, so that the comparison below sees the second one's
    // alone. The server's request log is not cleared, which is why ranges() lists both requests.
    bed.clearProgress();
    RunningDownload second(bed.updater, server.url("/game.zip"), "1.0.0");
    second.finish();

    ASSERT_TRUE(second.bundle());
    EXPECT_THAT(ranges(), ElementsAre("bytes=0-", "bytes=" + std::to_string(kept) + "-"));
    EXPECT_EQ(second.bundle()->getChecksum(), checksumOfArchive()); // byte for byte the served archive
    expectGameUnpacked(second.bundle()->getId());
    EXPECT_EQ(bed.percents(), progressAfterStart); // no 0: it did not start from the beginning
    expectResumeFilesGone();
}

// What a process that ended between the transfer and the unpack leaves: the partial
// file, maybe the whole archive, and the marker. The server answers the range after
// its end with 416 and "bytes */<size>".
struct LeftPartialFile {
    const char* what;
    // Builds the leftover from the fixture's archive, which does not exist yet when the parameters
    // are listed, hence a function and not a string.
    std::function<std::string(const std::string& archive)> contents;
    bool installs; // else the download fails and drops the resume files
};

class LeftPartialFileTest : public ArchiveDownloadTest, public testing::WithParamInterface<LeftPartialFile> {};

// The partial file's length decides the range asked for. With an archive of N bytes, a whole
// leftover asks for "bytes=N-" and the 14 extra bytes of the other case ask for "bytes=N+14-".
// Both start past the last byte and get 416, so the status alone cannot tell them apart; the total
// size in the answer can. A leftover of exactly that size is unpacked, and a longer one is an
// error.
TEST_P(LeftPartialFileTest, ARangeBeyondTheEndInstallsOnlyAWholeArchive)
{
    std::string left = GetParam().contents(archive);
    // No download has run yet in this test, so the folder for the two hand-made files may not
    // exist.
    fs::create_directories(bed.documentsDir());
    testing_support::writeFileText(bed.updater.partialDownloadFile(), left);
    // The marker has to name the version downloaded below; with another version the partial file
    // would be ignored and the range would start at 0.
    testing_support::writeFileText(bed.updater.downloadMarkerFile(), "1.0.0");
    server.serve("/game.zip", {archive});

    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    download.finish();

    EXPECT_THAT(ranges(), ElementsAre("bytes=" + std::to_string(left.size()) + "-"));
    expectResumeFilesGone();
    if (!GetParam().installs) {
        // The 416 itself becomes the download's error, and the resume files are gone, so a later
        // attempt starts from the beginning instead of repeating the same impossible range.
        EXPECT_EQ(download.error().domain, tidewell::httpStatusErrorDomain);
        EXPECT_EQ(download.error().code, tidewell::rangeNotSatisfiable);
        EXPECT_TRUE(onlyRecord().isErrorStatus());
        expectNothingInstalled();
        return;
    }
    expectArchiveInstalled(download);
    // The progress is that of a resumed transfer, with the steps up to 70 reported although no
    // byte arrives.
    EXPECT_EQ(bed.percents(), progressAfterStart);
    // Shows that the bundle was made from the file on disk and that the archive was not sent
    // again.
    EXPECT_EQ(server.bytesServed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Left, LeftPartialFileTest,
    testing::Values(LeftPartialFile{"TheWholeArchive", [](const std::string& archive) { return archive; }, true},
                    LeftPartialFile{"MoreThanTheArchive",
                                    [](const std::string& archive) { return archive + "trailing bytes"; }, false}),
    [](const auto& info) { return std::string(info.param.what); });

// The marker left by the first download says 1.0.0 and the second asks for 2.0.0, so the kept
// bytes must not be joined to the new version's. Both requests therefore start at byte 0, and the
// matching checksum shows that no old bytes stayed in front.
TEST_F(ArchiveDownloadTest, AnotherVersionStartsFromTheBeginning)
{
    server.serve("/game.zip", {archive, 200, archive.size() / 2});
    RunningDownload first(bed.updater, server.url("/game.zip"), "1.0.0");
    first.finish();
    // Without a kept part the second range would be "bytes=0-" in any case and the test would
    // prove nothing.
    ASSERT_GT(partialSize(), 0u);

    server.serve("/game.zip", {archive});
    bed.clearProgress();
    RunningDownload second(bed.updater, server.url("/game.zip"), "2.0.0");
    second.finish();

    ASSERT_TRUE(second.bundle());
    EXPECT_EQ(second.bundle()->getVersionName(), "2.0.0");
    EXPECT_THAT(ranges(), ElementsAre("bytes=0-", "bytes=0-"));
    EXPECT_EQ(bed.percents().front(), std::pair(0, true));
    EXPECT_EQ(second.bundle()->getChecksum(), checksumOfArchive());
}

TEST_F(ArchiveDownloadTest, AnEncryptedBundleIsDecryptedAndVerified)
{
    testing_support::UpdateServerKey serverKey;
    auto encrypted = testing_support::encryptWithFreshKey(archive);
    server.serve("/game.zip", {encrypted.bytes});
    // The public key is set before the download starts, because the session key, which carries the
    // IV and the AES key, is opened with it.
    bed.updater.setPublicKey(serverKey.publicKeyPem());

    RunningDownload download(bed.updater, server.url("/game.zip"), "3.0.0",
                             serverKey.sessionKey(encrypted.iv, encrypted.aesKey));
    download.finish();

    ASSERT_TRUE(download.bundle());
    expectGameUnpacked(download.bundle()->getId());
    EXPECT_EQ(download.bundle()->getChecksum(), checksumOfArchive()); // of the decrypted archive
    // The server sends its checksum encrypted, so the comparison needs the public key as well. It
    // is made from the plain archive's checksum, not from that of the bytes served.
    std::string answerChecksum = serverKey.encryptedChecksum(checksumOfArchive());
    EXPECT_TRUE(
        tidewell::archiveChecksumMatches(*download.bundle(), answerChecksum, bed.updater.publicKey(), *bed.logger));
}

TEST_F(ArchiveDownloadTest, AWrongSessionKeyFailsAndDropsTheResumeFiles)
{
    testing_support::UpdateServerKey serverKey;
    auto encrypted = testing_support::encryptWithFreshKey(archive);
    server.serve("/game.zip", {encrypted.bytes});
    bed.updater.setPublicKey(serverKey.publicKeyPem());

    testing_support::CapturedStdout output;
    // The AES key is the right one and only the IV is replaced, by eight zero bytes, half the size
    // of an AES block.
    RunningDownload download(bed.updater, server.url("/game.zip"), "3.0.0",
                             serverKey.sessionKey(platform::Bytes(8, 0), encrypted.aesKey));
    download.finish();

    EXPECT_FALSE(download.bundle());
    EXPECT_THAT(output.take(), HasSubstr("Failed decrypt file : Decoding the zip failed with this key"));
    EXPECT_TRUE(onlyRecord().isErrorStatus());
    // Unlike after a broken transfer, nothing is kept here: the file had arrived whole, so there
    // is nothing to resume.
    expectResumeFilesGone();
}

class ArchiveStatusTest : public ArchiveDownloadTest, public testing::WithParamInterface<int> {};

// The server sends the archive as the body of the error answer, so a client that ignored the
// status would have something to install. The bare start statistic shows that the run never
// reached the unpack, and the empty checksum that no archive was accepted.
TEST_P(ArchiveStatusTest, AnErrorStatusFailsTheDownloadAndKeepsTheResumeFiles)
{
    server.serve("/game.zip", {archive, GetParam()});

    testing_support::CapturedStdout output;
    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    download.finish();

    platform::Error error = download.error();
    EXPECT_EQ(error.domain, tidewell::httpStatusErrorDomain);
    EXPECT_EQ(error.code, GetParam());
    EXPECT_THAT(output.take(), HasSubstr("Failed to download: " + error.message));
    BundleInfo record = onlyRecord();
    EXPECT_TRUE(record.isErrorStatus());
    EXPECT_EQ(record.getChecksum(), "");
    // Only the presence of the partial file is checked, not its size; the marker beside it must
    // still name the version.
    EXPECT_TRUE(fs::exists(bed.updater.partialDownloadFile()));
    EXPECT_EQ(readFileText(bed.updater.downloadMarkerFile()), "1.0.0");
    EXPECT_THAT(bed.statistics->actions(), ElementsAre("download_zip_start"));
    // The existence check comes first because is_empty throws for a missing path; a bundle root
    // that was never created passes as well.
    EXPECT_FALSE(fs::exists(bed.updater.bundleRoot()) && !fs::is_empty(bed.updater.bundleRoot()));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ArchiveStatusTest, testing::Values(404, 500));

TEST_F(ArchiveDownloadTest, ATransferThatGoesSilentTimesOutAndCanResume)
{
    // The fourth value makes the server stop after a third of the archive and keep the connection
    // open. Nothing releases it in this test, so the timeout is what ends the transfer.
    server.serve("/game.zip", {archive, 200, std::nullopt, archive.size() / 3});
    bed.updater.setDownloadTimeout(1s);

    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    download.finish();

    EXPECT_EQ(download.error().code, static_cast<long>(UrlErrorCode::timedOut));
    // Every byte sent before the silence must be on disk, not lost in a buffer.
    EXPECT_EQ(partialSize(), archive.size() / 3);
    EXPECT_TRUE(onlyRecord().isErrorStatus());
}

TEST_F(ArchiveDownloadTest, TheNetworkBecomingUnreachableCancelsTheTransfer)
{
    server.serve("/game.zip", {archive, 200, std::nullopt, archive.size() / 2});

    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    // Waits for both sides: the server has sent its half and the client has written it. Reporting
    // the network loss earlier could cancel with fewer bytes on disk and make the size check at
    // the end unreliable.
    ASSERT_TRUE(MainLoop::runUntil([&] { return server.isHolding() && partialSize() == archive.size() / 2; }, 30s));
    testing_support::FakeNetworkMonitor::report(false);
    download.finish();

    platform::Error error = download.error();
    EXPECT_EQ(error.domain, platform::urlErrorDomain);
    EXPECT_EQ(error.code, static_cast<long>(UrlErrorCode::notConnectedToInternet));
    EXPECT_TRUE(onlyRecord().isErrorStatus());
    EXPECT_EQ(partialSize(), archive.size() / 2); // kept for the next download
}

TEST_F(ArchiveDownloadTest, AnUnreachableStateThatIsNoChangeDoesNotCancel)
{
    // As in a container without a default route: unavailable from the start, and
    // told so again, while loopback works.
    testing_support::FakeNetworkMonitor::report(false);
    // The hold keeps the transfer open while the second report arrives; otherwise the download
    // could be over before it and the test would pass without testing anything.
    server.serve("/game.zip", {archive, 200, std::nullopt, archive.size() / 2});

    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    ASSERT_TRUE(MainLoop::runUntil([&] { return server.isHolding(); }, 30s));
    // The state was already unreachable, so this repeats it. Only a change from reachable to
    // unreachable may cancel, as in the test before.
    testing_support::FakeNetworkMonitor::report(false);
    server.release();
    download.finish();

    ASSERT_TRUE(download.bundle());
    expectGameUnpacked(download.bundle()->getId());
}

TEST_F(ArchiveDownloadTest, AnEntryOutsideTheBundleFailsTheDownloadAndLeavesNothing)
{
    // The harmless entry comes first, so the unpack has begun when it meets the path that climbs
    // out of its folder, and what it wrote has to be cleared away.
    std::string evil =
        testing_support::zipBytes(bed.folder.path() / "evil.zip", {{"index.html", "i"}, {"../../../escaped.txt", "x"}});
    server.serve("/game.zip", {evil});

    testing_support::CapturedStdout output;
    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    download.finish();

    EXPECT_EQ(download.error().domain, tidewell::canonicalPathErrorDomain);
    EXPECT_THAT(output.take(), HasSubstr("Failed to unzip file: "));
    BundleInfo record = onlyRecord();
    EXPECT_TRUE(record.isErrorStatus());
    EXPECT_FALSE(record.getChecksum().empty()); // the archive's, kept on its record
    EXPECT_TRUE(fs::is_empty(bed.updater.bundleRoot()));
    EXPECT_FALSE(fs::exists(bed.documentsDir() / record.getId()));
    EXPECT_FALSE(fs::exists(bed.folder.path() / "escaped.txt"));
    expectResumeFilesGone();
    // Two failures are counted for one archive: the unpack reports the bad path, then the download
    // reports that the unpack failed.
    EXPECT_THAT(bed.statistics->actions(), ElementsAre("download_zip_start", "canonical_path_fail", "unzip_fail"));
}

// Archives of other shapes through the whole download; the unpack's details are
// tested on their own with saveDownloaded.
struct ServedArchive {
    const char* what;
    // Makes the archive's bytes, using the given path as a working file.
    std::function<std::string(const fs::path& scratch)> make;
    std::vector<std::string> expectedStatistics; // between start and complete/fail
    std::string unpackedFile; // in the bundle folder; "" when it fails
};

class ServedArchiveTest : public ArchiveDownloadTest, public testing::WithParamInterface<ServedArchive> {};

TEST_P(ServedArchiveTest, EndsAsTheArchiveDeserves)
{
    // The scratch path lies in the testbed's own folder, so parallel tests with separate folders
    // do not overwrite each other's archives.
    server.serve("/game.zip", {GetParam().make(bed.folder.path() / "scratch.zip")});

    RunningDownload download(bed.updater, server.url("/game.zip"), "1.0.0");
    download.finish();

    std::vector<std::string> statistics = bed.statistics->actions();
    // Guards the iterators on the next line: with fewer than two statistics, begin + 1 and end - 1
    // would not form a valid range.
    ASSERT_GE(statistics.size(), 2u);
    // Cuts off the start and the outcome. For the backslash archive, download_zip_start,
    // windows_path_fail, download_zip_complete leaves just windows_path_fail.
    EXPECT_EQ(std::vector(statistics.begin() + 1, statistics.end() - 1), GetParam().expectedStatistics);
    if (GetParam().unpackedFile.empty()) {
        EXPECT_FALSE(download.bundle());
        EXPECT_EQ(statistics.back(), "unzip_fail");
        EXPECT_TRUE(onlyRecord().isErrorStatus());
        EXPECT_TRUE(fs::is_empty(bed.updater.bundleRoot()));
        return;
    }
    ASSERT_TRUE(download.bundle());
    EXPECT_EQ(statistics.back(), "download_zip_complete");
    EXPECT_TRUE(fs::is_regular_file(bundleFolder(download.bundle()->getId()) / GetParam().unpackedFile));
    EXPECT_TRUE(bed.updater.bundleExists(download.bundle()->getId()));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ServedArchiveTest,
    testing::Values(
        ServedArchive{"CorruptedEntry",
                      [](const fs::path& scratch) {
                          // The last value stores data.txt uncompressed, so its text can be found
                          // in the archive's bytes.
                          std::string bytes = testing_support::zipBytes(
                              scratch,
                              {{"index.html", "i"},
                               {"data.txt", "stored text to spoil", std::nullopt, 2021, 3, 4, 5, 6, 8, true}});
                          // Changes one letter of the contents and leaves every length as it was,
                          // so the entry still reads in full and its CRC-32 is what no longer
                          // matches.
                          bytes[bytes.find("spoil")] = 'S';
                          return bytes;
                      },
                      {},
                      ""},
        ServedArchive{"BackslashEntry",
                      [](const fs::path& scratch) {
                          // A backslash is an ordinary character in a POSIX file name, so the
                          // expected result is one file called js\app.js at the top of the bundle,
                          // not a js folder. The path is counted in the statistics but does not
                          // fail the download.
                          return testing_support::zipBytes(scratch, {{"index.html", "i"}, {"js\\app.js", "a"}});
                      },
                      {"windows_path_fail"},
                      "js\\app.js"},
        ServedArchive{"NestedArchive",
                      [](const fs::path& scratch) {
                          // The inner archive is held in memory before the outer one is written,
                          // so both can use the same scratch path. Its contents are expected
                          // beside it, in js, not in a folder named after the archive.
                          std::string inner = testing_support::zipBytes(scratch, {{"app.js", "a"}});
                          return testing_support::zipBytes(scratch, {{"index.html", "i"}, {"js/scripts.zip", inner}});
                      },
                      {},
                      "js/app.js"},
        ServedArchive{"SingleTopFolder",
                      [](const fs::path& scratch) {
                          // Both entries share the folder www, which is dropped, so app.js ends up
                          // directly in the bundle folder.
                          return testing_support::zipBytes(scratch, {{"www/index.html", "i"}, {"www/app.js", "a"}});
                      },
                      {},
                      "app.js"}),
    [](const auto& info) { return std::string(info.param.what); });

// The unpack runs in a forked child so that it can be stopped by SIGKILL, which leaves no chance
// for cleanup, while the parent keeps the testbed and inspects the same folders afterwards. A pipe
// tells the parent when the child is halfway.
TEST_F(ArchiveDownloadTest, AProcessKilledWhileUnpackingLeavesNoBundleFolder)
{
    std::vector<ZipEntry> many;
    for (int index = 0; index < 10; ++index)
        many.push_back({"file" + std::to_string(index) + ".txt", std::string(1000, 'a' + index)});
    // Goes in last, after the ten numbered files, so that its absence from the staging folder
    // proves the unpack did not finish.
    many.push_back({"index.html", "i"});
    fs::path local = bed.documentsDir() / "AbCdE12345";
    fs::create_directories(bed.documentsDir());
    testing_support::writeZip(local, many);

    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stops for good before the tenth entry, nine written into the staging folder.
        bed.updater.setNotifyDownloadRaw([&](const std::string&, int percent, bool) {
            // The callback runs inside the unpack, so blocking here freezes the child with its
            // files half written until the parent kills it.
            if (percent >= 80) {
                char ready = 1;
                (void)!::write(toParent[1], &ready, 1);
                for (;;)
                    ::pause();
            }
        });
        bed.updater.saveDownloaded(local, "AbCdE12345", bed.updater.bundleRoot(), true);
        ::_exit(0);
    }
    char ready = 0;
    // Blocks until the callback has written its byte, so the kill cannot come before the unpack
    // has begun.
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1); // the child is inside the unpack
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(toParent[0]);
    ::close(toParent[1]);
    // The child must have died by the signal; a normal exit would mean that the unpack was not
    // interrupted.
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the child left: a staging folder with part of the archive, no bundle folder.
    bool partialStaging = false;
    // Staging folders are recognised by a ten-character name. One that holds the first file but
    // not the last entry is the interrupted unpack.
    for (const auto& entry : fs::directory_iterator(bed.updater.stagingRoot()))
        if (entry.path().filename().string().size() == 10 && fs::exists(entry.path() / "file0.txt") &&
            !fs::exists(entry.path() / "index.html"))
            partialStaging = true;
    EXPECT_TRUE(partialStaging);
    // The bundle root may not exist yet, since no bundle was ever completed; an empty one is
    // accepted too.
    EXPECT_TRUE(!fs::exists(bed.updater.bundleRoot()) || fs::is_empty(bed.updater.bundleRoot()));

    // The parent now downloads normally with the child's leftovers still on disk, to show that
    // they do not stand in the way.
    server.serve("/game.zip", {archive});
    RunningDownload next(bed.updater, server.url("/game.zip"), "1.0.0");
    next.finish();
    ASSERT_TRUE(next.bundle());
    expectGameUnpacked(next.bundle()->getId());
    // Exactly one folder, the new bundle: the interrupted one must not turn up among the bundles
    // later either.
    EXPECT_EQ(std::distance(fs::directory_iterator(bed.updater.bundleRoot()), fs::directory_iterator()), 1);
}

} // namespace
