// The manifest cache's bound after each manifest download, against a loopback file
// server: the files of the new bundle and of the kept bundles stay, the others go
// least recently used first, a file reused by a download counts as just used, and a
// bundle's list of cache files goes with the bundle.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

using testing::UnorderedElementsAre;
using testing_support::ManifestServer;
using testing_support::OffMainCall;
using testing_support::sha256Hex;
using tidewell::BundleInfo;
using tidewell::ManifestEntry;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t fileSize = 300'000;

class ManifestCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(bed.folder.path() / "public");
        bed.updater.setBuiltinWebFolder(bed.folder.path() / "public");
        server.start();
    }

    // A file of fileSize bytes served at /<name>, and its cache file's name.
    ManifestEntry serve(const std::string& name)
    {
        const std::string content = name + std::string(fileSize - name.size(), '.');
        server.serve("/" + name, {content});
        return {name, sha256Hex(content), server.url("/" + name)};
    }
    static std::string cacheName(const ManifestEntry& entry) { return *entry.file_hash + "_" + *entry.file_name; }

    std::string download(const std::vector<ManifestEntry>& manifest)
    {
        OffMainCall<BundleInfo> call([&] { return bed.updater.downloadManifest(manifest, "1.0.0", ""); });
        call.finish();
        return call.result() ? call.result()->getId() : "";
    }

    // A cache file no bundle uses, last used `age` ago.
    std::string seedUnused(const std::string& name, std::chrono::hours age) const
    {
        const fs::path file = bed.updater.cacheFolder() / (std::string(64, 'c') + "_" + name);
        testing_support::writeFileText(file, std::string(fileSize, 'u'));
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
        return file.filename().string();
    }
    void age(const ManifestEntry& entry, std::chrono::hours age) const
    {
        fs::last_write_time(bed.updater.cacheFolder() / cacheName(entry), fs::file_time_type::clock::now() - age);
    }
    std::set<std::string> cached() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(bed.updater.cacheFolder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    ManifestServer server;
    testing_support::UpdaterTestbed bed;
};

TEST_F(ManifestCacheTest, ADownloadTrimsTheOldestUnpinnedFilesAndKeepsItsOwnAndTheCurrentBundles)
{
    const ManifestEntry current = serve("index.html");
    const std::string currentId = download({current});
    ASSERT_TRUE(bed.updater.set(currentId));
    const std::string oldest = seedUnused("oldest.js", std::chrono::hours(3));
    const std::string older = seedUnused("older.js", std::chrono::hours(2));
    age(current, std::chrono::hours(4)); // older than all: only its pin keeps it

    // Four files of 0.3 MB in a 1 MiB cache: one has to go.
    bed.updater.setManifestCacheMaxBytes(1 << 20);
    const ManifestEntry next = serve("next.js");
    const std::string nextId = download({next});

    EXPECT_THAT(cached(), UnorderedElementsAre(cacheName(current), cacheName(next), older));
    EXPECT_TRUE(fs::exists(bed.updater.bundleRoot() / nextId / "next.js"));
}

TEST_F(ManifestCacheTest, AFileReusedByADownloadIsKeptOverOneUsedMoreRecentlyBefore)
{
    const ManifestEntry shared = serve("shared.js");
    const std::string firstId = download({shared});
    ASSERT_TRUE(bed.updater.deleteBundle(firstId));
    age(shared, std::chrono::hours(3));
    const std::string unused = seedUnused("unused.js", std::chrono::hours(2));

    // The second bundle copies the shared file from the cache instead of fetching it.
    const std::string secondId = download({shared});
    EXPECT_EQ(server.requestedPaths().size(), 1u);
    ASSERT_TRUE(bed.updater.deleteBundle(secondId));

    // Nothing is pinned now, and the cache holds one file.
    bed.updater.setManifestCacheMaxBytes(fileSize);
    bed.updater.trimManifestCache();

    EXPECT_THAT(cached(), UnorderedElementsAre(cacheName(shared)));
}

TEST_F(ManifestCacheTest, ADeletedBundleNoLongerPinsItsFiles)
{
    const ManifestEntry file = serve("bundle.js");
    const std::string id = download({file});
    bed.updater.setManifestCacheMaxBytes(0);
    bed.updater.trimManifestCache({id});
    EXPECT_THAT(cached(), UnorderedElementsAre(cacheName(file)));

    ASSERT_TRUE(bed.updater.deleteBundle(id));
    bed.updater.trimManifestCache({id});

    EXPECT_TRUE(cached().empty());
}

} // namespace
