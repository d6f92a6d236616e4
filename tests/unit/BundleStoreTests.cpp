/*
 * Exercises the updater's persisted state: bundle records kept as JSON bytes in UserDefaults, the
 * markers for the current, fallback and next bundle, and the bundle folders on disk. Tests arrange
 * state either through the updater or by writing to the same defaults and folders behind its back,
 * then check the answer, the printed log line and what is left stored. The fixture gives each test
 * its own temporary library, defaults file and a statistics sender that records what it is given.
 * Where a value has to survive a restart, a second UserDefaults is opened on the same file, since
 * the first could answer from memory.
 */
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "Platform/Store/UserDefaults.h"
#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testing_support::printedBy;
using tidewell::BundleInfo;
using tidewell::BundleStatus;
using tidewell::TidewellUpdater;

namespace fs = std::filesystem;

namespace {

// The ids are ten letters or digits long because the raw listing accepts only record keys of that
// shape; an id of another length would drop out of those results.
const std::string bundleA = "AbCdEfGhIj";
const std::string bundleB = "KlMnOpQrSt";
const std::string bundleC = "0123456789";

// The defaulted equality lets a test compare the whole list at once, which checks the order and
// number of reports as well as their content.
struct SentStatistic {
    std::string action;
    std::optional<std::string> versionName;
    bool operator==(const SentStatistic&) const = default;
};

// Keeps the action and version name of each report in call order. The third argument is dropped,
// so no test here can notice a change in it.
class RecordingStatisticsSender : public tidewell::StatisticsSender {
public:
    void sendStats(const std::string& action, const std::optional<std::string>& versionName,
                   const std::optional<std::string>&) override
    {
        sent.push_back({action, versionName});
    }

    std::vector<SentStatistic> sent;
};

class BundleStore : public testing::Test {
protected:
    // The body runs after the members are initialized, so the updater and the sender declared
    // further down already exist here.
    BundleStore() { updater.setStatisticsSender(statistics); }

    // Has to match the folder the updater derives from the library path; the comparison with
    // getBundleDirectory(bundleA) fails if the two drift apart.
    fs::path root() const { return library / "NoCloud/harrow_built_snapshots"; }

    // A bundle folder with an index.html, and its record.
    void installBundle(const std::string& id, const std::string& version, BundleStatus status = BundleStatus::SUCCESS)
    {
        // The folder comes first because an ofstream does not create missing parent folders;
        // without it the index file would silently not be written.
        makeFolder(id);
        std::ofstream(root() / id / "index.html") << "<html></html>";
        storeRecord(id, version, status);
    }

    // Creates missing parents and accepts a folder that is already there, so a name may be nested,
    // such as an id followed by "/index.html".
    void makeFolder(const std::string& name) { fs::create_directories(root() / name); }

    // Writes past the updater, so a test can plant records saveBundleInfo would refuse, such as
    // one for "builtin", and choose the status freely. Date and checksum are constants that later
    // checks compare against.
    void storeRecord(const std::string& id, const std::string& version, BundleStatus status)
    {
        std::string json =
            tidewell::encodeBundleRecord(BundleInfo(id, version, status, "2024-05-06T07:08:09.123Z", "c0ffee"));
        // The value has to be bytes: a text value under the same key is treated by the updater as
        // if no data were there.
        defaults.set(id + "_info", platform::Bytes(json.begin(), json.end()));
    }

    // Tells only that something is stored under the key, not that it decodes.
    bool hasRecord(const std::string& id) const { return defaults.object(id + "_info").has_value(); }
    // Decodes the stored bytes directly, because getBundleInfo would answer a missing record with
    // a PENDING placeholder and hide the loss. A missing value throws here and fails the test.
    BundleStatus storedStatus(const std::string& id) const
    {
        platform::Bytes data = defaults.bytes(id + "_info").value();
        return tidewell::decodeBundleRecord(std::string(data.begin(), data.end())).status();
    }

    // The declaration order matters: library and defaults build their paths from the temporary
    // folder, and the updater takes the logger, defaults and library, so it comes last and is
    // destroyed first.
    testing_support::TemporaryDirectory folder;
    fs::path library = folder.path() / "Library";
    platform::UserDefaults defaults{folder.path() / "Preferences" / "defaults.json"};
    std::shared_ptr<tidewell::Logger> logger =
        std::make_shared<tidewell::Logger>(std::string(tidewell::Logger::updaterTag));
    std::shared_ptr<RecordingStatisticsSender> statistics = std::make_shared<RecordingStatisticsSender>();
    TidewellUpdater updater{logger, defaults, library};
};

std::vector<std::string> idsOf(const std::vector<BundleInfo>& records)
{
    std::vector<std::string> ids;
    for (const BundleInfo& record : records)
        ids.push_back(record.getId());
    return ids;
}

// ---- Records

TEST_F(BundleStore, FixedRecordsNeedNoStorage)
{
    // Whatever is stored under the fixed ids' keys is never read.
    storeRecord("builtin", "9.9.9", BundleStatus::ERROR);
    storeRecord("unknown", "9.9.9", BundleStatus::SUCCESS);

    // The planted record has another version and status, so a read from storage would show up as
    // "9.9.9" or ERROR in the checks that follow.
    BundleInfo builtin = updater.getBundleInfo("builtin");
    EXPECT_EQ(builtin.id(), "builtin");
    EXPECT_EQ(builtin.version(), "");
    EXPECT_EQ(builtin.status(), BundleStatus::SUCCESS);
    EXPECT_EQ(builtin.downloaded(), BundleInfo::DOWNLOADED_BUILTIN);
    EXPECT_EQ(builtin.checksum(), "");

    // An absent id and the literal "unknown" must lead to the same record, with ERROR as its
    // status even though SUCCESS was planted.
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("unknown")}) {
        BundleInfo unknown = updater.getBundleInfo(id);
        EXPECT_EQ(unknown.id(), "unknown");
        EXPECT_EQ(unknown.version(), "");
        EXPECT_EQ(unknown.status(), BundleStatus::ERROR);
        EXPECT_EQ(unknown.downloaded(), BundleInfo::DOWNLOADED_BUILTIN);
    }
}

TEST_F(BundleStore, AMissingOrUnreadableRecordIsAPendingPlaceholderAndStaysStored)
{
    // This is well-formed JSON whose status object names two cases at once, so parsing works but
    // decoding into a record fails. That separates an undecodable record from a missing one.
    std::string broken = R"({"downloaded":"d","id":")" + bundleB +
        R"(","version":"1","status":{"SUCCESS":{},"ERROR":{}},"checksum":"c"})";
    defaults.set(bundleB + "_info", platform::Bytes(broken.begin(), broken.end()));
    defaults.set(bundleC + "_info", std::string("a text, not data"));

    struct Case {
        std::string id;
        std::string reason;
    };
    // Bundle A has nothing stored, B has undecodable bytes and C has text. The wrong value type is
    // reported with the same reason as a missing value; only B gets the decoding message.
    for (const Case& c : {Case{bundleA, "No data object found for the given key"},
                          Case{bundleB, "Unable to decode object into given type"},
                          Case{bundleC, "No data object found for the given key"}}) {
        std::optional<BundleInfo> placeholder;
        std::string printed = printedBy([&] { placeholder = updater.getBundleInfo(c.id); });
        EXPECT_THAT(printed, HasSubstr("Failed to parse info for bundle [" + c.id + "] " + c.reason)) << c.id;
        EXPECT_EQ(placeholder->id(), c.id);
        EXPECT_EQ(placeholder->version(), "");
        EXPECT_EQ(placeholder->status(), BundleStatus::PENDING);
        EXPECT_EQ(placeholder->downloaded(), BundleInfo::DOWNLOADED_BUILTIN);
        EXPECT_EQ(placeholder->checksum(), "");
    }
    // Reading must not erase what it could not decode; the placeholder is only returned, not
    // written back.
    EXPECT_TRUE(hasRecord(bundleB));
}

TEST_F(BundleStore, ARecordIsStoredUnderTheIdItIsSavedWithAndOutlivesTheStore)
{
    // The record carries a different id on purpose: the id passed to saveBundleInfo wins, both in
    // the key and inside the stored JSON, while the other fields are kept.
    BundleInfo saved("someOtherId", "1.2.3", BundleStatus::PENDING, "2024-05-06T07:08:09.123Z", "c0ffee");
    std::string printed = printedBy([&] { updater.saveBundleInfo(bundleA, saved); });
    EXPECT_THAT(printed, HasSubstr("Storing info for bundle [" + bundleA + "] { \"id\": \"" + bundleA + "\""));
    EXPECT_FALSE(hasRecord("someOtherId"));

    // A second store on the same file: what the next launch reads.
    platform::UserDefaults relaunched(defaults.file());
    // Built on its own UserDefaults, so what it reads must have come from the file and not from
    // the first store's memory.
    TidewellUpdater later(logger, relaunched, library);
    BundleInfo read = later.getBundleInfo(bundleA);
    EXPECT_EQ(read.id(), bundleA);
    EXPECT_EQ(read.version(), "1.2.3");
    EXPECT_EQ(read.status(), BundleStatus::PENDING);
    EXPECT_EQ(read.checksum(), "c0ffee");
    EXPECT_EQ(read.downloaded(), "2024-05-06T07:08:09.123Z");

    // Saving an absent record is how a record is removed.
    printed = printedBy([&] { updater.saveBundleInfo(bundleA, std::nullopt); });
    EXPECT_THAT(printed, HasSubstr("Removing info for bundle [" + bundleA + "]"));
    EXPECT_FALSE(hasRecord(bundleA));
}

TEST_F(BundleStore, FixedRecordsAreNeverSaved)
{
    // The key is an ordinary id here, so the refusal must come from the id inside the record being
    // saved.
    for (const std::string fixedId : {"builtin", "unknown"}) {
        BundleInfo fixed(fixedId, "1.0", BundleStatus::PENDING, "", "");
        std::string printed = printedBy([&] { updater.saveBundleInfo(bundleA, fixed); });
        EXPECT_THAT(printed, HasSubstr("Not saving info for bundle [" + bundleA + "] " + fixed.toString()));
        // Checks the whole dictionary, so a write under some other key would be caught too.
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << fixedId;
    }
}

TEST_F(BundleStore, ARecordWithoutAPersistedFormIsNotWritten)
{
    // A lone 0xff byte is not valid UTF-8, so the version cannot be put into JSON. The failure has
    // to be logged, with no partial record left behind.
    BundleInfo unwritable(bundleA, "\xff", BundleStatus::PENDING, "", "");
    std::string printed = printedBy([&] { updater.saveBundleInfo(bundleA, unwritable); });
    EXPECT_THAT(printed,
                HasSubstr("Failed to save info for bundle [" + bundleA + "] Unable to encode object into data"));
    EXPECT_FALSE(hasRecord(bundleA));
}

TEST_F(BundleStore, SettingAStatusKeepsTheOtherFields)
{
    storeRecord(bundleA, "1.0", BundleStatus::SUCCESS);
    // The status change goes through the stored record, so version and checksum must come back
    // unchanged.
    std::string printed = printedBy([&] { updater.setBundleStatus(bundleA, BundleStatus::ERROR); });
    EXPECT_THAT(printed, HasSubstr("Setting status for bundle [" + bundleA + "] to ERROR"));
    BundleInfo read = updater.getBundleInfo(bundleA);
    EXPECT_EQ(read.status(), BundleStatus::ERROR);
    EXPECT_EQ(read.version(), "1.0");
    EXPECT_EQ(read.checksum(), "c0ffee");
}

// ---- Markers

TEST_F(BundleStore, TheCurrentBundleIsTheLastFolderOfTheStoredPath)
{
    struct Case {
        std::optional<std::string> stored;
        std::string currentId;
        bool usingBuiltin;
    };
    // An absent and an empty marker both mean builtin. Otherwise the last path component is the
    // id, so a full path ending in "/AbCdEfGhIj" gives "AbCdEfGhIj", and a bare id without a slash
    // gives itself.
    const std::vector<Case> cases{
        {std::nullopt, "builtin", true},
        {"", "builtin", true},
        {(root() / bundleA).string(), bundleA, false},
        {bundleB, bundleB, false},
    };
    for (const Case& c : cases) {
        // The absent case needs the key removed, as an empty string is a separate case in the
        // table.
        if (c.stored)
            defaults.set("serverBasePath", *c.stored);
        else
            defaults.remove("serverBasePath");
        EXPECT_EQ(updater.getCurrentBundleId(), c.currentId) << c.stored.value_or("absent");
        EXPECT_EQ(updater.isUsingBuiltin(), c.usingBuiltin) << c.stored.value_or("absent");
    }

    storeRecord(bundleA, "2.0", BundleStatus::SUCCESS);
    const std::string path = (root() / bundleA).string();
    EXPECT_THAT(printedBy([&] { updater.setCurrentBundle(path); }), HasSubstr("Current bundle set to: " + path));
    EXPECT_EQ(platform::UserDefaults(defaults.file()).string("serverBasePath"), path);
    EXPECT_EQ(updater.getCurrentBundle().version(), "2.0");
    // An empty path selects builtin, and the log names it "builtin" instead of printing nothing.
    EXPECT_THAT(printedBy([&] { updater.setCurrentBundle(""); }), HasSubstr("Current bundle set to: builtin"));
    EXPECT_TRUE(updater.getCurrentBundle().isBuiltin());
}

TEST_F(BundleStore, TheFallbackBundleIsBuiltinUntilOneIsSet)
{
    EXPECT_TRUE(updater.getFallbackBundle().isBuiltin());
    storeRecord(bundleA, "1.0", BundleStatus::SUCCESS);
    // The marker holds just the id; getFallbackBundle looks the record up again, which is why
    // version "1.0" can be read back through it.
    updater.setFallbackBundle(updater.getBundleInfo(bundleA));
    EXPECT_EQ(platform::UserDefaults(defaults.file()).string("pastVersion"), bundleA);
    EXPECT_EQ(updater.getFallbackBundle().version(), "1.0");
    // Clearing the fallback writes "builtin" and keeps the key, whereas clearing the next bundle
    // removes its key.
    updater.setFallbackBundle(std::nullopt);
    EXPECT_EQ(defaults.string("pastVersion"), "builtin");
}

TEST_F(BundleStore, TheNextBundleMustBeBuiltinOrAnInstalledBundle)
{
    // With no marker the answer is the unknown record, whose status is ERROR, so callers get a
    // record in either case and must test for it.
    EXPECT_TRUE(updater.getNextBundle().isUnknown());
    EXPECT_TRUE(updater.getNextBundle().isErrorStatus());

    installBundle(bundleA, "1.0", BundleStatus::SUCCESS);
    // Choosing a next bundle also rewrites its record: it was installed as SUCCESS and is PENDING
    // afterwards.
    EXPECT_TRUE(updater.setNextBundle(bundleA));
    EXPECT_EQ(platform::UserDefaults(defaults.file()).string("nextVersion"), bundleA);
    EXPECT_EQ(storedStatus(bundleA), BundleStatus::PENDING);
    EXPECT_EQ(updater.getNextBundle().getId(), bundleA);

    // Refused: the marker stays on bundle A.
    makeFolder(bundleB);
    storeRecord(bundleB, "2.0", BundleStatus::SUCCESS);
    // B has a folder and a record but no index.html, C has nothing at all, and the last is a
    // relative path instead of an id. A refusal must leave both the marker and B's status as they
    // were.
    for (const std::string& refused : {bundleB, bundleC, std::string("../Library")}) {
        EXPECT_FALSE(updater.setNextBundle(refused)) << refused;
        EXPECT_EQ(defaults.string("nextVersion"), bundleA) << refused;
    }
    EXPECT_EQ(storedStatus(bundleB), BundleStatus::SUCCESS);

    EXPECT_TRUE(updater.setNextBundle("builtin"));
    EXPECT_EQ(defaults.string("nextVersion"), "builtin");
    EXPECT_FALSE(hasRecord("builtin"));
    EXPECT_TRUE(updater.getNextBundle().isBuiltin());

    // Clearing the marker also returns false, so false alone does not tell a refusal from a
    // cleared marker.
    EXPECT_FALSE(updater.setNextBundle(std::nullopt));
    EXPECT_FALSE(platform::UserDefaults(defaults.file()).string("nextVersion"));
}

// ---- Folders

TEST_F(BundleStore, ABundleExistsWithAFolderAnIndexFileAndARecordNotDeleted)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool exists;
    };
    // Each row changes one ingredient of an installed bundle. A missing record does not count
    // against it, since the placeholder is PENDING and only DELETED rules a bundle out.
    const std::vector<Case> cases{
        {"installed", [&] { installBundle(bundleA, "1"); }, true},
        {"installed without a record",
         [&] {
             installBundle(bundleA, "1");
             defaults.remove(bundleA + "_info");
         },
         true},
        {"no folder", [&] { storeRecord(bundleA, "1", BundleStatus::SUCCESS); }, false},
        {"no index.html",
         [&] {
             makeFolder(bundleA);
             storeRecord(bundleA, "1", BundleStatus::SUCCESS);
         },
         false},
        {"index.html is a folder", [&] { makeFolder(bundleA + "/index.html"); }, false},
        {"the folder is a file",
         [&] {
             fs::create_directories(root());
             std::ofstream(root() / bundleA) << "x";
         },
         false},
        {"record deleted", [&] { installBundle(bundleA, "1", BundleStatus::DELETED); }, false},
    };
    for (const Case& c : cases) {
        // The rows share one id, so folder and record are wiped first; otherwise a later row could
        // pass on what an earlier one left.
        fs::remove_all(root());
        defaults.remove(bundleA + "_info");
        c.arrange();
        EXPECT_EQ(updater.bundleExists(bundleA), c.exists) << c.name;
    }

    // A folder with an index.html outside the bundle root is no bundle of the store.
    fs::create_directories(folder.path() / "outside");
    std::ofstream(folder.path() / "outside" / "index.html") << "x";
    // Three steps up from the root lead through "NoCloud" and "Library" to the temporary folder,
    // so the first id names a real folder with an index.html. The empty id and "." name the root
    // itself, and ".." its parent.
    for (const std::string id : {"../../../outside", "", ".", ".."})
        EXPECT_FALSE(updater.bundleExists(id)) << id;
    EXPECT_EQ(updater.getBundleDirectory("../x"), std::nullopt);
    EXPECT_EQ(updater.getBundleDirectory(bundleA), root() / bundleA);
}

TEST_F(BundleStore, DeleteRefusesBuiltinTheCurrentAndAPendingNextBundle)
{
    installBundle(bundleA, "1.0");
    installBundle(bundleB, "2.0");
    installBundle(bundleC, "3.0");
    fs::create_directories(folder.path() / "outside");
    updater.setCurrentBundle((root() / bundleA).string());
    // This leaves B as the next bundle with status PENDING, the state in which deleting it is
    // refused.
    ASSERT_TRUE(updater.setNextBundle(bundleB));

    struct Case {
        std::string id;
        std::string line;
    };
    for (const Case& c : {Case{"builtin", "Cannot delete builtin"}, Case{bundleA, "Cannot delete " + bundleA},
                          Case{bundleB, "Cannot delete the next bundle " + bundleB},
                          Case{"../../../outside", "Cannot delete ../../../outside"}}) {
        // Starts as true so that the false checked below can only come from the call.
        bool deleted = true;
        EXPECT_THAT(printedBy([&] { deleted = updater.deleteBundle(c.id); }), HasSubstr(c.line));
        EXPECT_FALSE(deleted) << c.id;
    }
    EXPECT_TRUE(updater.bundleExists(bundleA));
    EXPECT_TRUE(updater.bundleExists(bundleB));
    EXPECT_TRUE(fs::exists(folder.path() / "outside"));
    // A refused delete reports nothing, unlike a delete that was allowed but found no folder.
    EXPECT_TRUE(statistics->sent.empty());

    // Once the next bundle has failed it can go.
    for (BundleStatus failed : {BundleStatus::ERROR, BundleStatus::DELETED}) {
        // The status and marker are written directly because setNextBundle would turn the record
        // to PENDING again. Both are set up anew in each pass, as the delete before it took the
        // folder away.
        installBundle(bundleB, "2.0", failed);
        defaults.set("nextVersion", bundleB);
        EXPECT_TRUE(updater.deleteBundle(bundleB)) << tidewell::bundleStatusCaseName(failed);
        EXPECT_FALSE(fs::exists(root() / bundleB));
    }
}

TEST_F(BundleStore, DeleteRemovesTheFolderAndRemovesOrMarksTheRecord)
{
    installBundle(bundleA, "1.0");
    installBundle(bundleB, "2.0");
    // A second file shows that the folder is removed with everything in it, not just its
    // index.html.
    std::ofstream(root() / bundleB / "asset.js") << "x";

    bool deleted = false;
    EXPECT_THAT(printedBy([&] { deleted = updater.deleteBundle(bundleA); }), HasSubstr("bundle delete 1.0"));
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(root() / bundleA));
    EXPECT_FALSE(hasRecord(bundleA));

    // Passing false keeps the record but marks it DELETED, so the version name can still be looked
    // up after the files are gone.
    EXPECT_TRUE(updater.deleteBundle(bundleB, false));
    EXPECT_FALSE(fs::exists(root() / bundleB));
    EXPECT_EQ(storedStatus(bundleB), BundleStatus::DELETED);
    EXPECT_EQ(updater.getBundleInfo(bundleB).version(), "2.0");

    EXPECT_EQ(statistics->sent, (std::vector<SentStatistic>{{"delete", "1.0"}, {"delete", "2.0"}}));
}

TEST_F(BundleStore, DeleteOfAMissingFolderFailsButStillDropsTheRecordAndReports)
{
    storeRecord(bundleA, "1.0", BundleStatus::SUCCESS);
    storeRecord(bundleB, "2.0", BundleStatus::SUCCESS);

    bool deleted = true;
    std::string printed = printedBy([&] { deleted = updater.deleteBundle(bundleA); });
    EXPECT_FALSE(deleted);
    EXPECT_THAT(printed, HasSubstr("Folder " + (root() / bundleA).string() + ", not removed."));
    EXPECT_FALSE(hasRecord(bundleA));

    // With nothing removed, the record that is to be kept must not claim DELETED, so it stays
    // SUCCESS.
    EXPECT_FALSE(updater.deleteBundle(bundleB, false));
    EXPECT_EQ(storedStatus(bundleB), BundleStatus::SUCCESS);

    // Both failed deletes are still reported, with the version names taken from the records.
    EXPECT_EQ(statistics->sent, (std::vector<SentStatistic>{{"delete", "1.0"}, {"delete", "2.0"}}));
}

TEST_F(BundleStore, ListingFoldersGivesARecordPerEntryInDirectoryOrder)
{
    EXPECT_THAT(printedBy([&] { EXPECT_TRUE(updater.list(false).empty()); }),
                HasSubstr("No version available " + root().string()));

    installBundle(bundleA, "1.0");
    installBundle(bundleB, "2.0");
    // A hidden folder and a plain file are added because the listing does not filter: every entry
    // in the root becomes a record.
    makeFolder(".hidden");
    std::ofstream(root() / "loose-file") << "x";

    std::vector<std::string> listedOrder;
    // The order of directory_iterator is unspecified, so the expected order is read from the file
    // system and not written out here.
    for (const fs::directory_entry& entry : fs::directory_iterator(root()))
        listedOrder.push_back(entry.path().filename().string());

    std::vector<BundleInfo> records;
    std::string printed = printedBy([&] { records = updater.list(false); });
    EXPECT_THAT(printed, HasSubstr("list File : " + root().string()));
    EXPECT_EQ(idsOf(records), listedOrder);
    for (const BundleInfo& record : records) {
        // The two entries without a stored record come back as PENDING placeholders.
        bool installed = record.getId() == bundleA || record.getId() == bundleB;
        EXPECT_EQ(record.status(), installed ? BundleStatus::SUCCESS : BundleStatus::PENDING) << record.getId();
    }

    EXPECT_EQ(updater.getBundleInfoByVersionName("2.0")->getId(), bundleB);
    EXPECT_EQ(updater.getBundleInfoByVersionName("3.0"), std::nullopt);
}

TEST_F(BundleStore, TheFirstListedRecordWinsAVersionName)
{
    installBundle(bundleA, "1.0");
    installBundle(bundleB, "1.0");
    // Which of the two is listed first depends on the file system, so the expected winner is taken
    // from the listing itself.
    std::vector<std::string> ids = idsOf(updater.list(false));
    EXPECT_EQ(updater.getBundleInfoByVersionName("1.0")->getId(), ids.front());
}

TEST_F(BundleStore, ListingRawTakesEveryStoredRecordWithATenCharacterId)
{
    storeRecord(bundleA, "1.0", BundleStatus::SUCCESS);
    storeRecord(bundleC, "3.0", BundleStatus::DELETED);
    // Near misses of the key shape: too short, eleven characters, a hyphen among ten, text after
    // the suffix and an extra character in front. Matching only part of a key would let some of
    // them through.
    for (const std::string key : {"short_info", "AbCdEfGhIjK_info", "AbCdEfGh-j_info", "AbCdEfGhIj_infos",
                                  "AbCdEfGhIj_info_", "xAbCdEfGhIj_info", "nextVersion"})
        defaults.set(key, std::string("ignored"));
    installBundle(bundleB, "2.0");
    // The raw listing works from stored keys, so B must still appear after its folder is gone, as
    // must C with its DELETED status.
    fs::remove_all(root() / bundleB);

    std::vector<std::string> ids = idsOf(updater.list(true));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{bundleA, bundleB, bundleC}));
    // The set comparison ignores order but would also swallow duplicates; the size rules them out.
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(BundleStore, CleanupRemovesOnlyFoldersNotAllowed)
{
    installBundle(bundleA, "1.0");
    installBundle(bundleB, "2.0");
    installBundle(bundleC, "3.0");
    makeFolder(".partial");
    std::ofstream(root() / "loose-file") << "x";
    fs::create_directories(folder.path() / "elsewhere");
    std::ofstream(folder.path() / "elsewhere" / "keep") << "x";
    // The link points to a folder outside the root. Cleanup must neither remove the link nor
    // follow it, or the "keep" file checked at the end would be lost.
    fs::create_directory_symlink(folder.path() / "elsewhere", root() / "linked");

    std::string printed = printedBy([&] { updater.cleanupDownloadDirectories({bundleA}); });
    EXPECT_THAT(printed, HasSubstr("Deleted orphan bundle directory: " + bundleB));
    EXPECT_THAT(printed, HasSubstr("Deleted orphan bundle directory: " + bundleC));
    EXPECT_THAT(printed, Not(HasSubstr("Failed")));

    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(root()))
        left.insert(entry.path().filename().string());
    // Only B and C go: the allowed id, the hidden folder, the plain file and the link all stay.
    EXPECT_EQ(left, (std::set<std::string>{bundleA, ".partial", "loose-file", "linked"}));
    EXPECT_TRUE(hasRecord(bundleA));
    EXPECT_FALSE(hasRecord(bundleB));
    EXPECT_FALSE(hasRecord(bundleC));
    EXPECT_TRUE(fs::exists(folder.path() / "elsewhere" / "keep"));
}

TEST_F(BundleStore, CleanupWithoutARootDoesNothingAndAnUnreadableRootIsLogged)
{
    // An empty allow list would permit removing every bundle, but with no root there is nothing to
    // do, and the root must not be created or a failure logged.
    EXPECT_EQ(printedBy([&] { updater.cleanupDownloadDirectories({}); }), "");
    EXPECT_FALSE(fs::exists(root()));

    fs::create_directories(root().parent_path());
    // A plain file in the root's place makes enumeration fail with the system's own error text.
    // The file must survive the attempt.
    std::ofstream(root()) << "not a folder";
    EXPECT_THAT(printedBy([&] { updater.cleanupDownloadDirectories({}); }),
                HasSubstr("Failed to enumerate bundle directory for cleanup: Not a directory"));
    EXPECT_TRUE(fs::is_regular_file(root()));
}

} // namespace
