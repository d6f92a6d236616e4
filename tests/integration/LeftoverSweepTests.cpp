// The sweep at the updater plugin's load, over a data container seeded as crashes
// and failed downloads leave it: exactly the leftovers go, every bundle a record or
// a marker needs stays and still serves, the game's documents stay, the manifest
// cache is trimmed to its bound, and the first check reaches the server only once
// the sweep is done.

#include "TidewellKeelsonUpdater/Bundles/BundleStatus.h"
#include "tests/support/LoopbackUpdateServer.h"
#include "tests/support/ManifestServer.h"
#include "tests/support/OffMainCall.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterPluginPage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

using namespace testing_support;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using tidewell::BundleInfo;
using tidewell::BundleStatus;
namespace fs = std::filesystem;

namespace {

// The names directly in the folder; none when it is not there.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.insert(entry->path().filename().string());
    return names;
}

std::set<std::string> recordIds(const UpdaterPluginPage& page)
{
    std::set<std::string> ids;
    for (const BundleInfo& record : page.core().list(true))
        ids.insert(record.getId());
    return ids;
}

void writeFile(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    writeFileText(file, content);
}

fs::path documentsOf(const UpdaterPluginPage& page) { return page.host.data.path() / "Documents"; }

TEST(LeftoverSweep, LoadRemovesExactlyWhatCrashesLeftAndKeepsEveryBundleARecordOrMarkerNeeds)
{
    UpdaterPluginPage page(R"({"autoUpdate": false})");
    tidewell::TidewellUpdater& core = page.core(); // until the relaunch
    const fs::path library = page.libraryDir();
    const fs::path documents = documentsOf(page);
    const fs::path bundleRoot = core.bundleRoot();
    const fs::path stagingRoot = core.stagingRoot();
    const fs::path cache = core.cacheFolder();

    // The bundles a record or a marker needs.
    for (const auto& [id, version] :
         {std::pair{"Current001", "1.0.1"}, {"NextBndl01", "1.0.2"}, {"Fallback01", "1.0.0"}, {"Pending001", "0.9.0"}})
        page.installBundle(id, version);
    ASSERT_TRUE(core.set("Current001"));
    ASSERT_TRUE(core.setNextBundle(std::string("NextBndl01")));
    core.setFallbackBundle(core.getBundleInfo(std::string("Fallback01")));
    core.saveBundleInfo("Failed0001", BundleInfo("Failed0001", "0.8.0", BundleStatus::ERROR, "", ""));
    writeFile(bundleRoot / "Failed0001" / "index.html", "<html>half</html>");

    // What crashes left: a bundle being built in the staging root, a staging folder
    // of an earlier version, a decrypted archive whose unpack never ran (and one
    // without a record), an interrupted manifest download with its half-filled
    // folder, an interrupted archive download without one, a folder whose record is
    // gone, and a decryption's temporary file in the cache.
    writeFile(stagingRoot / "Staging001" / "game" / "index.html", "<html>half</html>");
    writeFile(stagingRoot / "Staging001" / "game" / "js" / "app.js", "half");
    writeFile(library / "Legacy0001" / "game" / "index.html", "<html>half</html>");
    fs::create_directories(documents);
    writeZip(documents / "Crashed002", {{"index.html", "<html>crashed</html>"}});
    writeZip(documents / "Stray12345", {{"index.html", "<html>stray</html>"}});
    writeFile(documents / ".Crashed001.tmp-0badf00d", "half decrypted");
    core.saveBundleInfo("Crashed001", BundleInfo("Crashed001", "1.0.3", BundleStatus::DOWNLOADING, "", ""));
    writeFile(bundleRoot / "Crashed001" / "index.html", "<html>half</html>");
    core.saveBundleInfo("Crashed002", BundleInfo("Crashed002", "1.0.4", BundleStatus::DOWNLOADING, "", ""));
    writeFile(bundleRoot / "Orphan0001" / "index.html", "<html>orphan</html>");
    writeFile(cache / "temp_6f1d2c3e-0000-4000-8000-000000000001", "half decrypted");
    const std::string cached = std::string(64, 'a') + "_index.html";
    writeFile(cache / cached, "<html>cached</html>");

    // What is not the updater's, or must stay for the next download to resume.
    writeFile(documents / "savegame01", "level 3");
    writeFile(documents / "settings.json", "{}");
    fs::create_directories(documents / "screenshot");
    writeFile(documents / "package.tmp", "partial archive");
    writeFile(documents / "update.dat", "1.0.5");
    writeFile(library / "Notes12345", "a file of the id's shape, not a folder");
    fs::create_directories(library / "kvstore" / "Legacy0002");

    page.relaunch();

    EXPECT_THAT(namesIn(stagingRoot), IsEmpty());
    EXPECT_FALSE(fs::exists(library / "Legacy0001"));
    EXPECT_TRUE(fs::exists(library / "Notes12345"));
    EXPECT_TRUE(fs::exists(library / "kvstore" / "Legacy0002"));
    EXPECT_TRUE(fs::exists(library / "Preferences"));
    EXPECT_THAT(namesIn(documents),
                UnorderedElementsAre("savegame01", "settings.json", "screenshot", "package.tmp", "update.dat"));
    EXPECT_THAT(namesIn(bundleRoot),
                UnorderedElementsAre("Current001", "NextBndl01", "Fallback01", "Pending001", "Failed0001"));
    EXPECT_EQ(recordIds(page),
              (std::set<std::string>{"Current001", "NextBndl01", "Fallback01", "Pending001", "Failed0001"}));
    EXPECT_THAT(namesIn(cache), UnorderedElementsAre(cached));

    // The game goes on with its current bundle, and the queued one is still queued.
    EXPECT_EQ(page.host.controller->getServerBasePath(), (bundleRoot / "Current001").string());
    EXPECT_EQ(page.core().getCurrentBundleId(), "Current001");
    EXPECT_EQ(page.core().getNextBundle().getId(), "NextBndl01");
    EXPECT_EQ(page.core().getFallbackBundle().getId(), "Fallback01");
    EXPECT_TRUE(page.logged("Removed leftovers: 1 staging folders"));
    EXPECT_TRUE(page.logged("Removed leftovers: 2 downloaded archives"));
    EXPECT_TRUE(page.logged("Removed leftovers: 2 unfinished downloads"));
    EXPECT_TRUE(page.logged("Removed leftovers: 1 orphan bundle folders"));
}

// The resume files of an archive download go together, and only once they can
// resume nothing: a process killed while removing them leaves one of the two, and
// the download they belong to may have been installed already.
TEST(LeftoverSweep, ResumeFilesGoOnlyWhenTheyCanResumeNothing)
{
    struct Case {
        const char* name;
        bool partial;
        bool marker;
        bool installed; // a whole PENDING bundle of the marker's version
        bool kept;
    };
    for (const Case& c :
         {Case{"marker alone", false, true, false, false}, Case{"partial file alone", true, false, false, false},
          Case{"both, version installed", true, true, true, false},
          Case{"both, version still to come", true, true, false, true}}) {
        SCOPED_TRACE(c.name);
        UpdaterPluginPage page(R"({"autoUpdate": false})");
        const fs::path documents = documentsOf(page);
        fs::create_directories(documents);
        if (c.partial)
            writeFile(documents / "package.tmp", "partial archive");
        if (c.marker)
            writeFile(documents / "update.dat", "1.0.5");
        if (c.installed)
            page.installBundle("Install001", "1.0.5");

        page.relaunch();

        EXPECT_EQ(fs::exists(documents / "package.tmp"), c.kept && c.partial);
        EXPECT_EQ(fs::exists(documents / "update.dat"), c.kept && c.marker);
        EXPECT_EQ(page.core().bundleExists("Install001"), c.installed);
    }
}

TEST(LeftoverSweep, TheFirstCheckReachesTheServerOnlyOnceTheSweepIsDone)
{
    LoopbackUpdateServer updates;
    const std::string section = R"({"updateUrl": ")" + updates.updateUrl() + R"("})";
    UpdaterPluginPage page(section);
    // A bundle half unpacked when the process died: enough files that removing them
    // takes longer than a request to a loopback server.
    const fs::path staging = page.core().stagingRoot() / "Staging002";
    for (int file = 0; file < 3000; ++file)
        writeFile(staging / "game" / ("asset" + std::to_string(file) + ".js"), "half");
    std::atomic<int> checks{0};
    std::atomic<int> checksBeforeTheSweepEnded{0};
    updates.respond(LoopbackUpdateServer::Endpoint::updates, [&](const RecordedRequest&) {
        ++checks;
        if (fs::exists(staging))
            ++checksBeforeTheSweepEnded;
        return UpdateServerAnswer::json("{}");
    });

    page.relaunch();

    EXPECT_EQ(checks.load(), 1);
    EXPECT_EQ(checksBeforeTheSweepEnded.load(), 0);
    EXPECT_FALSE(fs::exists(staging));
}

// ---- the manifest cache's bound at load

constexpr std::size_t pinnedFileSize = 600'000;
constexpr std::size_t otherFileSize = 300'000;

struct BoundCase {
    const char* name;
    int boundMB;
    std::vector<std::string> othersLeft; // of old1 (least recently used) ... old4
};

TEST(LeftoverSweep, LoadTrimsTheManifestCacheLeastRecentlyUsedFirstAndKeepsTheCurrentBundlesFiles)
{
    // The current bundle's two files pin 1.2 MB; four other files of 0.3 MB each were
    // last used an hour apart.
    const std::vector<BoundCase> cases{
        {"the pinned files alone exceed the bound", 1, {}},
        {"a bound of 0 keeps only the pinned files", 0, {}},
        {"the oldest go until the cache fits", 2, {"old3", "old4"}},
        {"a cache within its bound stays whole", 256, {"old1", "old2", "old3", "old4"}},
    };
    for (const BoundCase& bound : cases) {
        SCOPED_TRACE(bound.name);
        ManifestServer files;
        files.start();
        std::vector<tidewell::ManifestEntry> manifest;
        std::set<std::string> pinned;
        for (const std::string name : {"index.html", "app.js"}) {
            const std::string content = name + std::string(pinnedFileSize - name.size(), 'p');
            files.serve("/" + name, {content});
            manifest.push_back({name, sha256Hex(content), files.url("/" + name)});
            pinned.insert(sha256Hex(content) + "_" + name);
        }
        UpdaterPluginPage page(R"({"autoUpdate": false, "manifestCacheMaxSizeMB": )" + std::to_string(bound.boundMB) +
                               "}");
        OffMainCall<BundleInfo> download([&] { return page.core().downloadManifest(manifest, "1.0.1", ""); });
        download.finish();
        ASSERT_TRUE(download.result());
        ASSERT_TRUE(page.core().set(download.result()->getId()));

        std::set<std::string> expected = pinned;
        const auto now = fs::file_time_type::clock::now();
        for (int age = 1; age <= 4; ++age) {
            const std::string name = "old" + std::to_string(5 - age);
            const fs::path file = page.core().cacheFolder() / (std::string(64, 'b') + "_" + name);
            writeFile(file, std::string(otherFileSize, 'o'));
            fs::last_write_time(file, now - std::chrono::hours(age));
            if (std::find(bound.othersLeft.begin(), bound.othersLeft.end(), name) != bound.othersLeft.end())
                expected.insert(file.filename().string());
        }

        page.relaunch();

        EXPECT_EQ(namesIn(page.core().cacheFolder()), expected);
        EXPECT_TRUE(fs::exists(page.core().bundleRoot() / download.result()->getId() / "app.js"));
    }
}

} // namespace
