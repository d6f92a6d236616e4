#pragma once

// Archive downloads of a real zip from a loopback ArchiveServer into an updater
// core on a fresh data container, and what a player would find afterwards: which
// bundle is installed and whether it is whole, and which resume files are left.

#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "tests/support/ArchiveServer.h"
#include "tests/support/FakeNetworkMonitor.h"
#include "tests/support/Noise.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterTestbed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A download on a worker thread while the test's main loop runs its stream events.
class RunningDownload : public OffMainCall<tidewell::BundleInfo> {
public:
    RunningDownload(tidewell::TidewellUpdater& updater, std::string url, std::string version,
                    std::string sessionKey = "")
        : OffMainCall([&updater, url = std::move(url), version = std::move(version),
                       sessionKey = std::move(sessionKey)] { return updater.download(url, version, sessionKey); })
    {
    }

    const std::optional<tidewell::BundleInfo>& bundle() const { return result(); }
    // The failure's platform error; a CustomError or success fails the test.
    platform::Error error() const
    {
        std::optional<tidewell::UpdaterError> thrown = failure<tidewell::UpdaterError>();
        return thrown ? thrown->error() : platform::Error{};
    }
};

// The bundle's files as they land in its folder; the archive holds them under one
// top folder "game/", which the unpack takes away.
inline const std::vector<ZipEntry> gameFiles{
    {"index.html", "<html>game</html>"},
    {"js/app.js", noise(600000)},
    {"css/app.css", "body {}"},
};

class ArchiveDownloadFixture : public testing::Test {
protected:
    void SetUp() override
    {
        FakeNetworkMonitor::install(true);
        useArchive(gameFiles);
        server.start();
    }

    // The archive served from now on, and the copy the checksums are taken of.
    void useArchive(std::vector<ZipEntry> bundleFiles)
    {
        files = std::move(bundleFiles);
        std::vector<ZipEntry> entries = files;
        for (ZipEntry& entry : entries)
            entry.name = "game/" + entry.name;
        archive = zipBytes(bed.folder.path() / "game.zip", entries);
        std::filesystem::create_directories(bed.folder.path() / "reference");
        writeFileText(referenceArchive(), archive);
    }
    std::filesystem::path referenceArchive() const { return bed.folder.path() / "reference" / "game.zip"; }
    std::string checksumOfArchive() { return tidewell::CryptoCipher::calcChecksum(referenceArchive(), *bed.logger); }

    std::filesystem::path bundleFolder(const std::string& id) const { return bed.updater.bundleRoot() / id; }
    std::uintmax_t partialSize() const
    {
        std::error_code error;
        auto size = std::filesystem::file_size(bed.updater.partialDownloadFile(), error);
        return error ? 0 : size;
    }
    std::vector<std::string> ranges() const
    {
        std::vector<std::string> ranges;
        for (const auto& request : server.requests())
            ranges.push_back(request.range);
        return ranges;
    }

    // The bundle folder holds the archive's files byte for byte, and nothing else.
    void expectGameUnpacked(const std::string& id) const
    {
        std::size_t found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(bundleFolder(id)))
            found += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(found, files.size());
        for (const ZipEntry& file : files)
            EXPECT_TRUE(readFileText(bundleFolder(id) / file.name) == file.content) << file.name << " differs";
        EXPECT_TRUE(bed.updater.bundleExists(id));
    }
    // The download installed the served archive: a bundle with its checksum and
    // its files byte for byte.
    void expectArchiveInstalled(const RunningDownload& download)
    {
        ASSERT_TRUE(download.bundle()) << "the download failed";
        EXPECT_EQ(download.bundle()->getChecksum(), checksumOfArchive());
        expectGameUnpacked(download.bundle()->getId());
    }
    // No bundle folder, no record but the failed download's, and the builtin bundle
    // still current.
    void expectNothingInstalled() const
    {
        const auto& root = bed.updater.bundleRoot();
        EXPECT_TRUE(!std::filesystem::exists(root) || std::filesystem::is_empty(root));
        for (const auto& record : bed.updater.list(true))
            EXPECT_TRUE(record.isErrorStatus()) << record.getId();
        EXPECT_TRUE(bed.updater.isUsingBuiltin());
    }
    void expectResumeFilesGone() const
    {
        EXPECT_FALSE(std::filesystem::exists(bed.updater.partialDownloadFile()));
        EXPECT_FALSE(std::filesystem::exists(bed.updater.downloadMarkerFile()));
    }
    // The partial file holds the archive's first bytes, and the marker its version.
    void expectResumeFilesKept(std::uintmax_t size, const std::string& version) const
    {
        EXPECT_EQ(partialSize(), size);
        std::string kept = readFileText(bed.updater.partialDownloadFile());
        EXPECT_TRUE(kept == archive.substr(0, kept.size())) << "the partial file is not the archive's beginning";
        EXPECT_EQ(readFileText(bed.updater.downloadMarkerFile()), version);
    }
    // The single record a failed download leaves.
    tidewell::BundleInfo onlyRecord() const
    {
        auto records = bed.updater.list(true);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? bed.updater.getBundleInfo(std::nullopt) : records.front();
    }

    UpdaterTestbed bed;
    std::vector<ZipEntry> files;
    std::string archive;
    ArchiveServer server;
};

} // namespace testing_support
