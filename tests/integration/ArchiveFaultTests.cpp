// Archive downloads through bad networks and onto full disks, against a loopback
// server that misbehaves on purpose and on real (small) file systems: what ends up
// installed is always a whole bundle or nothing, and what a transfer received is
// kept for the next one.

#include "Platform/Net/UrlError.h"
#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"
#include "TidewellKeelsonUpdater/Download/FreeSpace.h"
#include "tests/support/ArchiveDownloadFixture.h"
#include "tests/support/Patience.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/UpdateServerKey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::MainLoop;
using platform::UrlErrorCode;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_support::readFileText;
using testing_support::RunningDownload;
using testing_support::SmallFileSystem;
using testing_support::ZipEntry;

namespace {

constexpr std::uint64_t megabyte = 1024 * 1024;

class ArchiveFaultTest : public testing_support::ArchiveDownloadFixture {
protected:
    // Runs one download (of version 1.0.0 unless told) to its end.
    std::unique_ptr<RunningDownload> download(const std::string& version = "1.0.0", const std::string& sessionKey = "")
    {
        auto running = std::make_unique<RunningDownload>(bed.updater, server.url("/game.zip"), version, sessionKey);
        running->finish();
        return running;
    }
    static std::string rangeFrom(std::size_t offset) { return "bytes=" + std::to_string(offset) + "-"; }
};

TEST_F(ArchiveFaultTest, FiveDroppedConnectionsResumeWhereEachEndedAndTheSixthCompletes)
{
    std::vector<std::size_t> drops;
    for (std::size_t part = 1; part <= 5; ++part)
        drops.push_back(archive.size() * part / 6 + part * 101); // off the server's piece boundaries
    server.serve("/game.zip", {.bytes = archive, .dropsAt = drops});

    for (std::size_t drop : drops) {
        auto failed = download();
        EXPECT_EQ(failed->error().code, static_cast<long>(UrlErrorCode::networkConnectionLost));
        expectResumeFilesKept(drop, "1.0.0");
        expectNothingInstalled();
    }
    auto last = download();

    expectArchiveInstalled(*last);
    expectResumeFilesGone();
    std::vector<std::string> expectedRanges{rangeFrom(0)};
    for (std::size_t drop : drops)
        expectedRanges.push_back(rangeFrom(drop));
    EXPECT_THAT(ranges(), ElementsAreArray(expectedRanges));
    EXPECT_EQ(server.bytesServed(), archive.size()); // every byte once: resumed, never restarted
}

TEST_F(ArchiveFaultTest, AServerThatIgnoresTheRangeRestartsTheFile)
{
    server.serve("/game.zip", {.bytes = archive, .dropAt = archive.size() / 2});
    download();
    ASSERT_EQ(partialSize(), archive.size() / 2);

    server.serve("/game.zip", {.bytes = archive, .ignoresRange = true});
    auto second = download();

    expectArchiveInstalled(*second);
    EXPECT_THAT(ranges(), ElementsAre(rangeFrom(0), rangeFrom(archive.size() / 2)));
    expectResumeFilesGone();
}

// A Content-Length that does not match the body, for every answer.
struct WrongLength {
    const char* what;
    long lengthError;
    // The first download fails either way; the second installs the archive only
    // when the first kept all of it (a longer claim ends in a dropped connection).
    bool secondInstalls;
};

class WrongLengthTest : public ArchiveFaultTest, public testing::WithParamInterface<WrongLength> {};

TEST_P(WrongLengthTest, NeverInstallsATruncatedOrPaddedBundle)
{
    server.serve("/game.zip", {.bytes = archive, .lengthError = GetParam().lengthError});

    auto first = download();
    EXPECT_FALSE(first->bundle());
    expectNothingInstalled();
    auto second = download();

    if (!GetParam().secondInstalls) {
        EXPECT_FALSE(second->bundle());
        expectNothingInstalled();
        return;
    }
    expectArchiveInstalled(*second);
    EXPECT_THAT(ranges(), ElementsAre(rangeFrom(0), rangeFrom(archive.size())));
}

INSTANTIATE_TEST_SUITE_P(Lengths, WrongLengthTest,
                         testing::Values(WrongLength{"Shorter", -1000, false}, WrongLength{"Longer", 1000, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ArchiveFaultTest, AStalledBodyTimesOutKeepingWhatArrivedAndTheNextDownloadResumes)
{
    const std::size_t stall = archive.size() / 3;
    server.serve("/game.zip", {.bytes = archive, .holdAt = stall});
    bed.updater.setDownloadTimeout(1s);

    auto stalled = download();
    EXPECT_EQ(stalled->error().domain, platform::urlErrorDomain);
    EXPECT_EQ(stalled->error().code, static_cast<long>(UrlErrorCode::timedOut));
    expectResumeFilesKept(stall, "1.0.0");
    expectNothingInstalled();

    server.release();
    server.serve("/game.zip", {archive});
    auto resumed = download();

    expectArchiveInstalled(*resumed);
    EXPECT_THAT(ranges(), ElementsAre(rangeFrom(0), rangeFrom(stall)));
}

// A byte spoiled on the way, where the unpack reads it and where it does not.
struct SpoiledByte {
    const char* what;
    std::function<std::size_t(const std::string& archive)> position;
    bool unpacks; // the unpack finds nothing wrong; only the checksum can tell
};

class SpoiledByteTest : public ArchiveFaultTest, public testing::WithParamInterface<SpoiledByte> {};

TEST_P(SpoiledByteTest, TheChecksumRefusesTheBundle)
{
    server.serve("/game.zip", {.bytes = archive, .flippedByte = GetParam().position(archive)});

    auto spoiled = download();

    EXPECT_TRUE(bed.updater.isUsingBuiltin());
    if (!GetParam().unpacks) {
        EXPECT_FALSE(spoiled->bundle());
        expectNothingInstalled();
        return;
    }
    ASSERT_TRUE(spoiled->bundle());
    EXPECT_NE(spoiled->bundle()->getChecksum(), checksumOfArchive());
    EXPECT_FALSE(tidewell::archiveChecksumMatches(*spoiled->bundle(), checksumOfArchive(), "", *bed.logger));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SpoiledByteTest,
    testing::Values(SpoiledByte{"InAFilesData", [](const std::string& archive) { return archive.size() / 2; }, false},
                    // The first entry's modification time in its local header, which
                    // the unpack takes from the central directory instead.
                    SpoiledByte{"InALocalHeadersTime", [](const std::string&) { return std::size_t{10}; }, true}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Full disks, on a tmpfs of their own

// Bundle files of `size` bytes that do not compress, stored as they are.
std::vector<ZipEntry> largeGame(std::size_t size)
{
    return {{"index.html", "<html>large</html>"},
            {"data.bin", testing_support::noise(size), std::nullopt, 2021, 3, 4, 5, 6, 8, true}};
}

TEST_F(ArchiveFaultTest, ADiskThatFillsStopsTheTransferAtOnceAndTheNextDownloadResumes)
{
    // A working bundle, current before the update.
    server.serve("/game.zip", {archive});
    auto installed = download("1.0.0");
    ASSERT_TRUE(installed->bundle());
    const std::string current = installed->bundle()->getId();
    ASSERT_TRUE(bed.updater.set(current));
    const std::size_t statisticsBefore = bed.statistics->actions().size();
    auto expectCurrentUnchanged = [&] {
        EXPECT_EQ(bed.updater.getCurrentBundleId(), current);
        EXPECT_EQ(readFileText(bundleFolder(current) / "js" / "app.js"), testing_support::gameFiles[1].content);
    };

    useArchive(largeGame(40 * megabyte));
    SmallFileSystem documents(bed.documentsDir(), archive.size() + 8 * megabyte);
    if (!documents.mounted())
        GTEST_SKIP() << documents.whyNot();
    const std::size_t held = megabyte;
    server.serve("/game.zip", {.bytes = archive, .holdAt = held});
    const std::size_t servedBefore = server.bytesServed();

    RunningDownload update(bed.updater, server.url("/game.zip"), "2.0.0");
    ASSERT_TRUE(
        MainLoop::runUntil([&] { return server.isHolding() && partialSize() == held; }, testing_support::patience));
    documents.fillLeaving(megabyte / 4);
    server.release();
    update.finish();

    platform::Error error = update.error();
    EXPECT_EQ(error.domain, "platform.file");
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_THAT(error.message, HasSubstr("No space left on device"));
    EXPECT_LT(server.bytesServed() - servedBefore, archive.size() / 2); // stopped, not run to the end
    const std::uintmax_t kept = partialSize();
    EXPECT_GE(kept, held);
    expectResumeFilesKept(kept, "2.0.0");
    expectCurrentUnchanged();
    EXPECT_EQ(std::distance(fs::directory_iterator(bed.updater.bundleRoot()), fs::directory_iterator()), 1);
    std::vector<std::string> statistics = bed.statistics->actions();
    EXPECT_THAT(std::vector(statistics.begin() + statisticsBefore, statistics.end()),
                ElementsAre("download_zip_start"));

    documents.removeFiller();
    auto resumed = download("2.0.0");

    expectArchiveInstalled(*resumed);
    EXPECT_EQ(ranges().back(), rangeFrom(kept));
    expectCurrentUnchanged();
}

// Where a too small file system lies, and what the partial file holds before.
struct TooSmall {
    const char* what;
    std::function<fs::path(const testing_support::UpdaterTestbed& bed)> mountPoint;
    // The file system's size and the partial file's, in served archives.
    double size;
    double kept;
    double needed; // what the message asks for, in served archives
    bool encrypted = false; // decrypted into a second file beside the partial one
};

class TooSmallTest : public ArchiveFaultTest, public testing::WithParamInterface<TooSmall> {};

TEST_P(TooSmallTest, TheDownloadIsRefusedBeforeAByteIsWritten)
{
    useArchive(largeGame(3 * megabyte));
    std::optional<testing_support::UpdateServerKey> serverKey; // slow to make: only when used
    std::string served = archive;
    std::string sessionKey;
    if (GetParam().encrypted) {
        serverKey.emplace();
        auto encrypted = testing_support::encryptWithFreshKey(archive);
        served = encrypted.bytes;
        sessionKey = serverKey->sessionKey(encrypted.iv, encrypted.aesKey);
        bed.updater.setPublicKey(serverKey->publicKeyPem());
    }
    auto archives = [&](double count) { return static_cast<std::uint64_t>(count * served.size()); };
    SmallFileSystem disk(GetParam().mountPoint(bed), archives(GetParam().size));
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    const std::uint64_t kept = archives(GetParam().kept);
    fs::create_directories(bed.documentsDir());
    testing_support::writeFileText(bed.updater.partialDownloadFile(), served.substr(0, kept));
    testing_support::writeFileText(bed.updater.downloadMarkerFile(), "1.0.0");
    const std::uint64_t free = disk.available();
    server.serve("/game.zip", {served});

    auto refused = download("1.0.0", sessionKey);

    platform::Error error = refused->error();
    EXPECT_EQ(error.domain, tidewell::freeSpaceErrorDomain);
    EXPECT_EQ(error.code, ENOSPC);
    const std::uint64_t needed = archives(GetParam().needed) - kept;
    EXPECT_EQ(error.message,
              "Not enough free space for the update: needs " + std::to_string((needed + megabyte - 1) / megabyte) +
                  " MB, " + std::to_string(free / megabyte) + " MB free");
    EXPECT_EQ(partialSize(), kept);
    EXPECT_EQ(readFileText(bed.updater.partialDownloadFile()), served.substr(0, kept));
    EXPECT_EQ(readFileText(bed.updater.downloadMarkerFile()), "1.0.0");
    EXPECT_TRUE(onlyRecord().isErrorStatus());
    expectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(
    Disks, TooSmallTest,
    testing::Values(
        TooSmall{"DocumentsSmallerThanTheArchive", [](const auto& bed) { return bed.documentsDir(); }, 0.7, 0, 1},
        TooSmall{"DocumentsTooSmallForTheRest", [](const auto& bed) { return bed.documentsDir(); }, 0.8, 0.5, 1},
        TooSmall{"LibrarySmallerThanTheUnpackedBundle", [](const auto& bed) { return bed.libraryDir(); }, 0.7, 0, 1},
        TooSmall{"OneFileSystemForBoth", [](const auto& bed) { return bed.folder.path(); }, 1.7, 0, 2},
        TooSmall{"DocumentsTooSmallForTheDecryptedCopy", [](const auto& bed) { return bed.documentsDir(); }, 1.5, 0, 2,
                 true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ArchiveFaultTest, ABundleThatUnpacksTooLargeIsRefusedAndTheArchiveKeptForLater)
{
    // Compresses to almost nothing: the archive passes the first check, its
    // contents do not fit.
    useArchive({{"index.html", "<html>zeros</html>"}, {"zeros.bin", std::string(8 * megabyte, '\0')}});
    SmallFileSystem library(bed.libraryDir(), 2 * megabyte);
    if (!library.mounted())
        GTEST_SKIP() << library.whyNot();
    server.serve("/game.zip", {archive});

    auto refused = download();

    EXPECT_EQ(refused->error().domain, tidewell::freeSpaceErrorDomain);
    EXPECT_THAT(refused->error().message, HasSubstr("needs 9 MB, "));
    expectResumeFilesKept(archive.size(), "1.0.0");
    expectNothingInstalled();

    library.resize(32 * megabyte);
    auto installed = download();

    expectArchiveInstalled(*installed);
    EXPECT_THAT(ranges(), ElementsAre(rangeFrom(0), rangeFrom(archive.size())));
}

} // namespace
