// The core's half of switching: set, reset, autoReset and setSuccess over real
// bundle folders, records and markers.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/UpdaterTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace tidewell;
using namespace testing_support;
using testing::HasSubstr;
using testing::Not;

namespace {

using Statistic = RecordingStatisticsSender::Statistic;

// A downloaded bundle of the core: its folder with an index.html, and its record.
BundleInfo install(UpdaterTestbed& core, const std::string& id, const std::string& version,
                   BundleStatus status = BundleStatus::PENDING)
{
    // The folder alone is not enough: set() refuses a bundle without index.html, so the page is
    // written here and the record is saved under the same id as the folder name.
    auto folder = core.updater.bundleRoot() / id;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "index.html") << "<p>" << id << "</p>";
    BundleInfo record(id, version, status, "2026-12-01T10:00:00.000Z", "c0ffee");
    core.updater.saveBundleInfo(id, record);
    return record;
}

// Googletest builds a new fixture for each test, so every test starts with its own testbed,
// markers and statistics. Tests that loop over independent cases make a further testbed per case
// instead of using this one.
class CoreSwitching : public testing::Test {
protected:
    std::filesystem::path folderOf(const std::string& id) { return core.updater.bundleRoot() / id; }
    // This hides the free function of the same name, so tests that fill a testbed of their own
    // have to write ::install.
    BundleInfo install(const std::string& id, const std::string& version, BundleStatus status = BundleStatus::PENDING)
    {
        return ::install(core, id, version, status);
    }
    // An absent key gives nullopt, which lets a test tell a removed marker from one that holds
    // "builtin".
    std::optional<std::string> marker(const std::string& key) const { return core.defaults.string(key); }
    BundleStatus statusOf(const std::string& id) const { return core.updater.getBundleInfo(id).status(); }

    UpdaterTestbed core;
    // The reference binds to a member of core, so core has to stay declared before it.
    TidewellUpdater& updater = core.updater;
};

TEST_F(CoreSwitching, SetMakesAnInstalledBundleCurrentAndPendingAndSendsTheSwitch)
{
    // bundleA001 starts as SUCCESS so that the PENDING expected below can only come from set()
    // itself. bundleB002 is PENDING from the start.
    install("bundleA001", "1.0.1", BundleStatus::SUCCESS);
    install("bundleB002", "1.0.2");
    printedBy([&] { ASSERT_TRUE(updater.set("bundleA001")); });
    std::string log = printedBy([&] { ASSERT_TRUE(updater.set("bundleB002")); });

    EXPECT_EQ(updater.getCurrentBundleId(), "bundleB002");
    // The current marker holds the full folder path, whereas getCurrentBundleId() gives just the
    // id.
    EXPECT_EQ(marker(TidewellUpdater::KEL_SERVER_PATH), folderOf("bundleB002").string());
    EXPECT_EQ(statusOf("bundleB002"), BundleStatus::PENDING);
    // Switching on to bundleB002 does not give bundleA001 its earlier SUCCESS back; a bundle has
    // to prove itself again after each set().
    EXPECT_EQ(statusOf("bundleA001"), BundleStatus::PENDING) << "set it earlier";
    EXPECT_THAT(log, HasSubstr("Current bundle set to: " + folderOf("bundleB002").string()));
    // Both switches are recorded in call order, by version name and not by id.
    EXPECT_EQ(core.statistics->sent(), (std::vector<Statistic>{{"set", "1.0.1"}, {"set", "1.0.2"}}));
}

TEST_F(CoreSwitching, SetRefusesABundleThatCannotBeServedAndMarksItFailed)
{
    // Each case breaks one precondition of set() on an otherwise good bundle, so a refusal can be
    // put down to that single damage.
    struct Case {
        const char* name;
        std::function<void(UpdaterTestbed&, const std::filesystem::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"folder removed",
         [](UpdaterTestbed&, const std::filesystem::path& folder) { std::filesystem::remove_all(folder); }},
        {"index.html removed",
         [](UpdaterTestbed&, const std::filesystem::path& folder) { std::filesystem::remove(folder / "index.html"); }},
        {"record deleted",
         [](UpdaterTestbed& core, const std::filesystem::path&) {
             // The folder and its index.html stay in place here, so the DELETED status alone has
             // to make set() refuse.
             core.updater.setBundleStatus("bundleA001", BundleStatus::DELETED);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused set() leaves an ERROR status and a set_fail entry behind. A new testbed per
        // case keeps these out of the next case's checks.
        UpdaterTestbed fresh;
        ::install(fresh, "bundleA001", "2.0.0");
        std::filesystem::path folder = fresh.updater.bundleRoot() / "bundleA001";
        c.damage(fresh, folder);

        printedBy([&] { EXPECT_FALSE(fresh.updater.set("bundleA001")); });
        // No other bundle was current before, so a refused switch has to leave builtin in use.
        EXPECT_TRUE(fresh.updater.isUsingBuiltin());
        // The ERROR status also replaces the DELETED one of the last case.
        EXPECT_EQ(fresh.updater.getBundleInfo("bundleA001").status(), BundleStatus::ERROR);
        EXPECT_EQ(fresh.statistics->sent(), (std::vector<Statistic>{{"set_fail", "2.0.0"}}));
    }
}

TEST_F(CoreSwitching, SetWithBuiltinAndResetReturnToBuiltinAndForgetTheNextBundle)
{
    // Both rounds share the fixture's testbed. Installing again at the top of each round rewrites
    // the records, which turns bundleA001 from PENDING, left by set(), back to SUCCESS.
    for (bool throughSet : {true, false}) {
        SCOPED_TRACE(throughSet ? "set(builtin)" : "reset");
        install("bundleA001", "1.0.1", BundleStatus::SUCCESS);
        install("bundleB002", "1.0.2");
        // Current, fallback and next are all moved away from their resting values first; otherwise
        // the checks below would hold even if the reset touched none of them.
        printedBy([&] {
            ASSERT_TRUE(updater.set("bundleA001"));
            updater.setFallbackBundle(updater.getBundleInfo("bundleA001"));
            ASSERT_TRUE(updater.setNextBundle("bundleB002"));
        });
        std::string log = printedBy([&] {
            if (throughSet)
                EXPECT_TRUE(updater.set(BundleInfo::ID_BUILTIN));
            else
                updater.reset();
        });

        EXPECT_TRUE(updater.isUsingBuiltin());
        // The two markers are cleared differently: the fallback is written as "builtin", while the
        // next bundle's key is removed.
        EXPECT_EQ(marker(TidewellUpdater::FALLBACK_VERSION), BundleInfo::ID_BUILTIN);
        EXPECT_EQ(marker(TidewellUpdater::NEXT_VERSION), std::nullopt);
        EXPECT_THAT(log, HasSubstr("reset: false"));
        EXPECT_THAT(log, HasSubstr("Current bundle set to: builtin"));
        auto sent = core.statistics->sent();
        ASSERT_FALSE(sent.empty());
        // Statistics pile up over both rounds and include the set of bundleA001, so only the last
        // entry is compared. The emptiness check before it has to abort, because back() on an
        // empty vector is undefined.
        EXPECT_EQ(sent.back(), (Statistic{"reset", updater.getBundleInfo(BundleInfo::ID_BUILTIN).getVersionName()}));
    }
}

TEST_F(CoreSwitching, AutoResetRepairsOnlyAMarkerWhoseFolderIsGone)
{
    install("bundleA001", "1.0.1");
    printedBy([&] { ASSERT_TRUE(updater.set("bundleA001")); });

    // With the folder in place autoReset() must leave the current bundle alone and log no reset.
    std::string log = printedBy([&] { updater.autoReset(); });
    EXPECT_EQ(updater.getCurrentBundleId(), "bundleA001");
    EXPECT_THAT(log, Not(HasSubstr("Triggering reset")));

    // Only the folder goes. The current marker still names its path, and that mismatch is what
    // autoReset() looks for.
    std::filesystem::remove_all(folderOf("bundleA001"));
    log = printedBy([&] { updater.autoReset(); });
    EXPECT_TRUE(updater.isUsingBuiltin());
    EXPECT_THAT(log, HasSubstr("Folder at bundle path does not exist. Triggering reset."));

    // The reset before this call made builtin current, so a repeated call finds nothing to repair.
    log = printedBy([&] { updater.autoReset(); });
    EXPECT_THAT(log, Not(HasSubstr("Triggering reset"))) << "builtin has no folder to lose";
}

TEST_F(CoreSwitching, SetSuccessPromotesTheBundleAndRetiresThePreviousFallback)
{
    // previousRemains stands for both the folder and the stored record of the old fallback, which
    // are kept or deleted together. A null line means that no particular deletion message is
    // checked.
    struct Case {
        const char* name;
        bool autoDeletePrevious;
        bool previousIsNext;
        bool previousRemains;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"deleted", true, false, false, "Deleted previous bundle: "},
        {"kept without auto-delete", false, false, true, nullptr},
        {"kept as the next bundle", true, true, true, "Failed to delete previous bundle: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterTestbed fresh;
        auto& store = fresh.updater;
        ::install(fresh, "bundleA001", "1.0.1", BundleStatus::SUCCESS);
        ::install(fresh, "bundleB002", "1.0.2");
        // bundleA001 becomes the fallback and bundleB002 the current bundle, so setSuccess() meets
        // bundleA001 as the fallback it is about to replace. In the last case bundleA001 is also
        // the next bundle, which blocks its deletion.
        printedBy([&] {
            store.setFallbackBundle(store.getBundleInfo("bundleA001"));
            ASSERT_TRUE(store.set("bundleB002"));
            if (c.previousIsNext) {
                ASSERT_TRUE(store.setNextBundle("bundleA001"));
            }
        });

        // The record is read before setSuccess(), since in the first case it no longer exists
        // afterwards, and the log checks need its text.
        const BundleInfo previous = store.getBundleInfo("bundleA001");
        std::string log = printedBy([&] { store.setSuccess(store.getCurrentBundle(), c.autoDeletePrevious); });

        EXPECT_EQ(store.getBundleInfo("bundleB002").status(), BundleStatus::SUCCESS);
        EXPECT_EQ(store.getFallbackBundle().getId(), "bundleB002");
        EXPECT_EQ(std::filesystem::exists(store.bundleRoot() / "bundleA001"), c.previousRemains);
        EXPECT_EQ(fresh.defaults.object("bundleA001" + TidewellUpdater::INFO_SUFFIX).has_value(), c.previousRemains);
        EXPECT_THAT(log, HasSubstr("Fallback bundle is: " + previous.toString()));
        EXPECT_THAT(log, HasSubstr("Version successfully loaded: "));
        // Adding a null char pointer to a string is undefined, so the case without a message has
        // to skip this check.
        if (c.line) {
            EXPECT_THAT(log, HasSubstr(c.line + previous.toString()));
        }
    }
}

TEST_F(CoreSwitching, SetSuccessNeverDeletesBuiltinOrTheBundleItself)
{
    install("bundleA001", "1.0.1");
    printedBy([&] {
        ASSERT_TRUE(updater.set("bundleA001"));
        // No fallback was set, so the first call meets builtin as the previous fallback. It makes
        // bundleA001 the fallback, so the second call meets the very bundle it is promoting.
        // Auto-delete is on both times and must spare each of them.
        updater.setSuccess(updater.getCurrentBundle(), true); // fallback builtin
        updater.setSuccess(updater.getCurrentBundle(), true); // fallback is itself
    });
    EXPECT_TRUE(updater.bundleExists("bundleA001"));
    EXPECT_EQ(updater.getFallbackBundle().getId(), "bundleA001");
    EXPECT_EQ(statusOf("bundleA001"), BundleStatus::SUCCESS);
}

TEST_F(CoreSwitching, SetFailedMarksTheBundleAndNeverLeavesItTheFallback)
{
    install("bundleA001", "1.0.1", BundleStatus::SUCCESS);
    install("bundleB002", "1.0.2", BundleStatus::SUCCESS);
    struct Case {
        const char* fallback;
        const char* fallbackAfter;
    };
    // In the first round the failing bundle is itself the fallback and is replaced by builtin. In
    // the second the fallback is bundleB002, which has to stay.
    for (const auto& c : {Case{"bundleA001", "builtin"}, Case{"bundleB002", "bundleB002"}}) {
        SCOPED_TRACE(c.fallback);
        printedBy([&] {
            updater.setFallbackBundle(updater.getBundleInfo(c.fallback));
            updater.setFailed("bundleA001");
        });
        EXPECT_EQ(statusOf("bundleA001"), BundleStatus::ERROR);
        EXPECT_EQ(marker(TidewellUpdater::FALLBACK_VERSION), c.fallbackAfter);
        EXPECT_TRUE(updater.bundleExists("bundleA001")) << "its folder stays for the caller to delete";
    }
}

} // namespace
