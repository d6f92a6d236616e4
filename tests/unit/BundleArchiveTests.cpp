// Unpacking downloaded archives into bundle folders (saveDownloaded), with real zip
// files.

#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdaterTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::readFileText;
using testing_support::ZipEntry;
using tidewell::CustomError;
using tidewell::UpdaterError;

namespace {

// Names both the archive in the documents folder and the bundle folder it unpacks to.
const std::string bundleId = "AbCdE12345";

class BundleArchiveTest : public testing::Test {
protected:
    fs::path archive() const { return bed.documentsDir() / bundleId; }
    fs::path bundleFolder() const { return bed.updater.bundleRoot() / bundleId; }

    void makeArchive(const std::vector<ZipEntry>& entries)
    {
        fs::create_directories(bed.documentsDir());
        testing_support::writeZip(archive(), entries);
    }

    // Source and target use the same id, so archive() and bundleFolder() are the input and output
    // of the call under test.
    void unpack() { bed.updater.saveDownloaded(archive(), bundleId, bed.updater.bundleRoot(), true); }

    // The library directory holds the bundle and staging roots and nothing else (but
    // the defaults): no staging folder stayed and nothing was written beside them.
    void expectNoStagingLeft() const
    {
        // Exactly one name may remain, so the unspecified order of directory iteration doesn't
        // matter.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bed.libraryDir()))
            if (entry.path().filename() != "Preferences")
                names.push_back(entry.path().filename().string());
        EXPECT_THAT(names, ElementsAre("NoCloud"));
        // The staging root may be missing or empty. Existence is tested first because is_empty
        // throws for a path that isn't there.
        EXPECT_TRUE(!fs::exists(bed.updater.stagingRoot()) || fs::is_empty(bed.updater.stagingRoot()));
    }

    testing_support::UpdaterTestbed bed;
};

TEST_F(BundleArchiveTest, UnpacksFilesFoldersAndNestedArchivesAndDeletesTheArchive)
{
    fs::path scratch = bed.folder.path() / "scratch.zip";
    // Built first, since its bytes become an entry of the next archive.
    std::string innermost = testing_support::zipBytes(scratch, {{"deep.txt", "deep"}});
    std::string inner = testing_support::zipBytes(scratch,
                                                  {
                                                      {"a.js", "let a;"},
                                                      {"sub/b.css", "b {}"},
                                                      {"third.zip", innermost},
                                                  });
    // Covers several rules at once: a name given twice, a folder without content, a __MACOSX entry
    // to be left out, and a nested archive whose extension is in capitals.
    makeArchive({
        {"index.html", "first"},
        {"empty/", ""},
        {"__MACOSX/._index.html", "resource fork"},
        {"assets/inner.ZIP", inner, std::nullopt, 2021, 3, 4, 5, 6, 8, true},
        {"index.html", "<html>second</html>"},
    });

    unpack();

    EXPECT_EQ(readFileText(bundleFolder() / "index.html"), "<html>second</html>"); // overwritten
    EXPECT_TRUE(fs::is_directory(bundleFolder() / "empty"));
    EXPECT_FALSE(fs::exists(bundleFolder() / "__MACOSX"));
    // The nested archive is unpacked into the folder that holds it, without a folder named after
    // it, and the archive file itself is then gone.
    EXPECT_EQ(readFileText(bundleFolder() / "assets" / "a.js"), "let a;");
    EXPECT_EQ(readFileText(bundleFolder() / "assets" / "sub" / "b.css"), "b {}");
    EXPECT_FALSE(fs::exists(bundleFolder() / "assets" / "inner.ZIP"));
    // One level of nesting: an archive inside the nested one stays a file.
    EXPECT_EQ(readFileText(bundleFolder() / "assets" / "third.zip"), innermost);
    EXPECT_FALSE(fs::exists(archive()));
    expectNoStagingLeft();
    // A successful unpack sends no statistic, so anything listed here would be a failure report.
    EXPECT_THAT(bed.statistics->actions(), IsEmpty());
}

TEST_F(BundleArchiveTest, AppliesStoredDatesAndPermissionsWithoutSpecialBits)
{
    // Zip keeps times in steps of two seconds, so the seconds in these entries are even. An odd
    // one wouldn't come back exactly.
    ZipEntry script{"tool.sh", "#!/bin/sh\n", S_IFREG | 04755u, 2020, 7, 8, 9, 10, 12};
    ZipEntry readOnly{"data.txt", "x", S_IFREG | 0444u, 2019, 1, 2, 3, 4, 6};
    ZipEntry folder{"dir/", "", S_IFDIR | 0750u, 2018, 5, 6, 7, 8, 10};
    // Listed after its folder, so creating it would move the folder's modification time if that
    // had already been set.
    ZipEntry dosFile{"dir/plain.txt", "p"};
    makeArchive({{"index.html", ""}, script, readOnly, folder, dosFile});

    unpack();

    auto modeOf = [](const fs::path& path) {
        // Zeroed first, so a failed stat gives zeros instead of leftover memory. EXPECT is used
        // because ASSERT can't return from a lambda that returns a value.
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status;
    };
    struct stat tool = modeOf(bundleFolder() / "tool.sh");
    // The entry was stored with 04755. The mask 07777 would let the set-user-ID bit show, so 0755
    // means it was dropped.
    EXPECT_EQ(tool.st_mode & 07777, 0755u);
    // Zip times carry no time zone and are taken as local time, so the expected value is worked
    // out the same way.
    EXPECT_EQ(tool.st_mtime, testing_support::localTimeOf(script));
    struct stat data = modeOf(bundleFolder() / "data.txt");
    EXPECT_EQ(data.st_mode & 07777, 0444u);
    EXPECT_EQ(data.st_mtime, testing_support::localTimeOf(readOnly));
    // The folder's date is applied after its content is written.
    struct stat dir = modeOf(bundleFolder() / "dir");
    EXPECT_EQ(dir.st_mode & 07777, 0750u);
    EXPECT_EQ(dir.st_mtime, testing_support::localTimeOf(folder));
    EXPECT_EQ(modeOf(bundleFolder() / "dir" / "plain.txt").st_mtime, testing_support::localTimeOf(dosFile));
}

TEST_F(BundleArchiveTest, ReportsProgressPerEntryFromSeventyFive)
{
    // Four entries finish at 25, 50, 75 and 100 percent. Six hundredths of that, rounded down, are
    // 1, 3, 4 and 6, giving 76, 78, 79 and 81. The first 75 is reported before any entry counts.
    makeArchive({{"index.html", "i"}, {"a.js", "a"}, {"b.js", "b"}, {"c.js", "c"}});

    unpack();

    // 75, then 75 + floor(floor(n * 100 / 4) * 6 / 100) for n = 1..4.
    EXPECT_THAT(bed.percents(),
                ElementsAre(std::pair(75, false), std::pair(76, false), std::pair(78, false), std::pair(79, false),
                            std::pair(81, false)));
}

TEST_F(BundleArchiveTest, AnEndRecordClaimingNoEntriesIsUnpackedOrRefusedWithProgressInRange)
{
    makeArchive({{"index.html", "i"}, {"a.js", "a"}});
    std::string bytes = readFileText(archive());
    // The signature of the end-of-archive record. The search runs from the back because the record
    // stands at the end and the same bytes could also occur in earlier data.
    const auto endRecord = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(endRecord, std::string::npos);
    bytes.replace(endRecord + 8, 4, std::string(4, '\0')); // entries on this disk, and in all
    testing_support::writeFileText(archive(), bytes);

    // The count of entries the progress divides by came from this record.
    try {
        // Both outcomes are accepted: a normal return or a cannotUnzip error. An exception of
        // another type isn't caught and fails the test.
        unpack();
    } catch (const CustomError& failure) {
        EXPECT_EQ(failure.kind(), CustomError::Kind::cannotUnzip);
    }
    // Without this, the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(bed.percents().empty());
    // 81 is the upper bound because unpacking adds at most 6 to the starting 75, whatever count
    // the record claims.
    for (const auto& [percent, ignoreMultipleOfTen] : bed.percents()) {
        EXPECT_GE(percent, 75);
        EXPECT_LE(percent, 81);
    }
}

struct FolderShape {
    // Becomes part of the test's name, for which GoogleTest takes only letters, digits and
    // underscores.
    const char* what;
    std::vector<ZipEntry> entries;
    // Has to be written in sorted order, since the names found are sorted before the comparison.
    std::vector<std::string> expectedTop; // names at the top of the bundle folder
};

class BundleFolderShapeTest : public BundleArchiveTest, public testing::WithParamInterface<FolderShape> {};

TEST_P(BundleFolderShapeTest, MovesASingleTopFolderUpUnlessTheTopHasAnIndex)
{
    makeArchive(GetParam().entries);

    unpack();

    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(bundleFolder()))
        top.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make the comparison
    // stable.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, GetParam().expectedTop);
    expectNoStagingLeft();
}

// In OneFolder, "game" is alone at the top and its content moves up, leaving index.html and js. An
// index.html beside "www" keeps that folder where it is. With two folders nothing moves, even
// though "a" has an index of its own.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BundleFolderShapeTest,
    testing::Values(FolderShape{"OneFolder", {{"game/index.html", "i"}, {"game/js/app.js", "a"}}, {"index.html", "js"}},
                    FolderShape{
                        "OneFolderAndAnIndex", {{"index.html", "i"}, {"www/app.js", "a"}}, {"index.html", "www"}},
                    FolderShape{"IndexOnly", {{"index.html", "i"}}, {"index.html"}},
                    FolderShape{"TwoFolders", {{"a/index.html", "i"}, {"b/x.js", "x"}}, {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(BundleArchiveTest, KeepsABackslashNameAsItIsAfterItsLineAndStatistic)
{
    // The doubled backslash is one character in the entry's name.
    makeArchive({{"index.html", "i"}, {"js\\app.js", "a"}});

    std::string printed = testing_support::printedBy([&] { unpack(); });

    EXPECT_THAT(printed,
                HasSubstr("unzip: Windows path is not supported, please use unix path as required by zip "
                          "RFC: js\\app.js"));
    // The name is reported but doesn't stop the unpack, so no unzip_fail follows.
    EXPECT_THAT(bed.statistics->actions(), ElementsAre("windows_path_fail"));
    // A backslash is an ordinary character in a Unix file name, so this is one file at the top and
    // not app.js in a folder js.
    EXPECT_EQ(readFileText(bundleFolder() / "js\\app.js"), "a");
}

struct UnsafeEntry {
    const char* what;
    // Placed between two harmless entries by the test, so the unpack has already begun when it
    // reaches this one.
    ZipEntry entry;
};

class UnsafeEntryTest : public BundleArchiveTest, public testing::WithParamInterface<UnsafeEntry> {};

TEST_P(UnsafeEntryTest, FailsTheUnpackBeforeWritingAnythingOutside)
{
    fs::path outside = bed.folder.path() / "escaped.txt";
    makeArchive({{"index.html", "i"}, GetParam().entry, {"late.txt", "l"}});

    // Only an UpdaterError is caught. The CustomError that a broken archive gives would fail the
    // test.
    try {
        unpack();
        FAIL() << "the unpack went through";
    } catch (const UpdaterError& failure) {
        EXPECT_EQ(failure.error().domain, "CanonicalPathError");
        EXPECT_EQ(failure.error().code, 0);
    }

    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists("/tmp/escaped-by-a-bundle.txt"));
    // index.html came before the refused entry, yet no bundle folder may appear: a partly unpacked
    // archive is discarded whole.
    EXPECT_FALSE(fs::exists(bundleFolder()));
    expectNoStagingLeft();
    // Compares order and second field too: the specific failure goes first without a value, then
    // the general one with "builtin".
    EXPECT_EQ(bed.statistics->sent(),
              (std::vector<testing_support::RecordingStatisticsSender::Statistic>{{"canonical_path_fail", std::nullopt},
                                                                                  {"unzip_fail", "builtin"}}));
}

// Each row tries another way out. "a/b/../../../../" goes down two folders and up four, so it ends
// two above the start. The symbolic link has a harmless name, and its content is the target that
// leads outside. The last row is a folder entry with no content.
INSTANTIATE_TEST_SUITE_P(Entries, UnsafeEntryTest,
                         testing::Values(UnsafeEntry{"ParentFolders", {"../../escaped.txt", "x"}},
                                         UnsafeEntry{"ParentFoldersInside", {"a/b/../../../../escaped.txt", "x"}},
                                         UnsafeEntry{"AbsoluteName", {"/tmp/escaped-by-a-bundle.txt", "x"}},
                                         UnsafeEntry{"SymbolicLink", {"link", "../../escaped.txt", S_IFLNK | 0777u}},
                                         UnsafeEntry{"ParentFolderEntry", {"../", ""}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(BundleArchiveTest, FailsOnACrcMismatch)
{
    makeArchive(
        {{"index.html", "i"}, {"data.txt", "the original stored text", std::nullopt, 2021, 3, 4, 5, 6, 8, true}});
    std::string bytes = readFileText(archive());
    // The text must lie uncompressed in the archive for this search to find it.
    auto at = bytes.find("original");
    ASSERT_NE(at, std::string::npos);
    // The replacement has the same eight characters' length, so sizes and offsets still fit and
    // only the checksum disagrees with the data.
    bytes.replace(at, 8, "ORIGINAL");
    testing_support::writeFileText(archive(), bytes);

    try {
        unpack();
        FAIL() << "the unpack went through";
    } catch (const CustomError& failure) {
        EXPECT_EQ(failure.kind(), CustomError::Kind::cannotUnzip);
    }
    EXPECT_FALSE(fs::exists(bundleFolder()));
    expectNoStagingLeft();
    // Damaged data has no statistic of its own, so just the general one is sent.
    EXPECT_THAT(bed.statistics->actions(), ElementsAre("unzip_fail"));
}

TEST_F(BundleArchiveTest, FailsOnBytesThatAreNoArchive)
{
    fs::create_directories(bed.documentsDir());
    // Starts with the signature of a zip entry, so a look at the first bytes alone would accept
    // it. The space after \x04 matters: a hex escape takes in any hex digits that follow, and the
    // "b" of "but" is one.
    testing_support::writeFileText(archive(), "PK\x03\x04 but nothing of a zip after that");

    EXPECT_THROW(unpack(), CustomError);
    EXPECT_FALSE(fs::exists(bundleFolder()));
    expectNoStagingLeft();
}

TEST_F(BundleArchiveTest, AFileWhoseFolderCannotBeMadeFailsWithItsStatistic)
{
    // "assets" is written as a file first, so the folder that assets/app.js needs can't be created
    // under the same name.
    makeArchive({{"index.html", "i"}, {"assets", "a file where a folder must go"}, {"assets/app.js", "a"}});

    try {
        unpack();
        FAIL() << "the unpack went through";
    } catch (const UpdaterError& failure) {
        // The file system's own error is passed on, unlike the CanonicalPathError given for names
        // that lead outside.
        EXPECT_EQ(failure.error().domain, "platform.file");
    }
    EXPECT_THAT(bed.statistics->actions(), ElementsAre("directory_path_fail", "unzip_fail"));
    EXPECT_FALSE(fs::exists(bundleFolder()));
}

} // namespace
