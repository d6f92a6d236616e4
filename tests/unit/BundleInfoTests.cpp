/*
 * Pins down how a bundle record reads, copies, compares and goes to and from its stored JSON. The
 * accessors give normalised values, while the stored form keeps the raw fields, so the two can
 * differ for the builtin record. Tests build records through one helper and compare them as a
 * plain struct of texts. A status has a text, which a localization table may translate, and a
 * fixed case name, which the stored form uses. Decoding failures arrive as CodingError, checked by
 * kind and in places by path or description.
 */
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"
#include "TidewellKeelsonUpdater/Bundles/BundleStatus.h"
#include "TidewellKeelsonUpdater/Plugin/LocalizedString.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using keelson::CodingError;
using tidewell::BundleInfo;
using tidewell::BundleStatus;
using tidewell::LocalizationTable;

namespace {

using namespace std::chrono;

// The milliseconds aren't zero, so a conversion that dropped them would show.
const std::string someMoment = "2024-05-06T07:08:09.123Z";

// The defaults describe a downloaded bundle with nothing special about it, so a test names only
// the fields it is about. The moment is passed as text, which takes the constructor that trims it.
BundleInfo record(std::string id, std::string version = "1.0.0", BundleStatus status = BundleStatus::PENDING,
                  std::string downloaded = someMoment, std::string checksum = "c0ffee")
{
    return BundleInfo(std::move(id), std::move(version), status, downloaded, std::move(checksum));
}

// Lets one comparison cover five accessors and print them together when it fails.
struct Fields {
    std::string id, version, downloaded, checksum, status;
    bool operator==(const Fields&) const = default;
};

// The order must match the members of Fields. They are all strings, so swapping two would still
// compile.
Fields readThroughAccessors(const BundleInfo& info)
{
    return {info.getId(), info.getVersionName(), info.getDownloaded(), info.getChecksum(), info.getStatus()};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fields.
void PrintTo(const Fields& f, std::ostream* out)
{
    *out << f.id << " | " << f.version << " | " << f.downloaded << " | " << f.checksum << " | " << f.status;
}

// ---- Accessors and predicates

TEST(BundleInfoAccessors, NormaliseTheBuiltinRecordAndOnlyIt)
{
    struct Case {
        const char* name;
        BundleInfo info;
        Fields expected;
    };
    // The builtin id overrides moment, checksum and status, but a version it was given stays. An
    // empty version reads as "builtin" under any id, which is the one change the "unknown" record
    // sees.
    const std::vector<Case> cases{
        {"builtin whatever it holds",
         record("builtin", "", BundleStatus::ERROR, someMoment, "abc"),
         {"builtin", "builtin", "1970-01-01T00:00:00.000Z", "", "success"}},
        {"builtin keeps a version it was given",
         record("builtin", "2.0", BundleStatus::DELETED),
         {"builtin", "2.0", "1970-01-01T00:00:00.000Z", "", "success"}},
        {"downloaded bundle as stored",
         record("AbCdEfGhIj", "1.2.3", BundleStatus::DOWNLOADING),
         {"AbCdEfGhIj", "1.2.3", someMoment, "c0ffee", "downloading"}},
        {"empty version reads as builtin",
         record("AbCdEfGhIj", "", BundleStatus::ERROR, "", ""),
         {"AbCdEfGhIj", "builtin", "", "", "error"}},
        {"unknown placeholder is not normalised",
         record("unknown", "", BundleStatus::ERROR),
         {"unknown", "builtin", someMoment, "c0ffee", "error"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readThroughAccessors(c.info), c.expected) << c.name;
}

TEST(BundleInfoConstruction, TrimsTheDownloadMomentAndFormatsDatesWithMilliseconds)
{
    // Trimming goes beyond ASCII blanks: U+2028, the Unicode line separator, is removed as well.
    EXPECT_EQ(record("a", "1", BundleStatus::SUCCESS, " \t\n" + someMoment + "\r\n\u2028 ").getDownloaded(),
              someMoment);
    EXPECT_EQ(record("a", "1", BundleStatus::SUCCESS, " \n\t ").getDownloaded(), "");

    // A default time point is the Unix epoch, whose text is the very moment the builtin record
    // reports.
    BundleInfo epoch("a", "1", BundleStatus::SUCCESS, platform::Iso8601::Time{}, "");
    EXPECT_EQ(epoch.getDownloaded(), BundleInfo::DOWNLOADED_BUILTIN);
    // Adding 123ms turns the sum into a time point with millisecond precision, so nothing is
    // rounded before formatting.
    auto moment = sys_days(year(2024) / 5 / 6) + 7h + 8min + 9s + 123ms;
    EXPECT_EQ(BundleInfo("a", "1", BundleStatus::SUCCESS, moment, "").getDownloaded(), someMoment);
    EXPECT_EQ(epoch.setDownloaded(moment).getDownloaded(), someMoment);
}

TEST(BundleInfoPredicates, DownloadedNeedsARealMomentAndNoBuiltinOrDeletedRecord)
{
    struct Case {
        const char* name;
        BundleInfo info;
        bool downloaded;
    };
    // Each false row breaks one condition: the id, an empty moment, the builtin moment or the
    // deleted status. An error status alone doesn't count against a bundle.
    const std::vector<Case> cases{
        {"downloaded", record("AbCdEfGhIj"), true},
        {"failed but downloaded", record("AbCdEfGhIj", "1", BundleStatus::ERROR), true},
        {"builtin", record("builtin"), false},
        {"no moment", record("AbCdEfGhIj", "1", BundleStatus::SUCCESS, ""), false},
        {"the builtin moment", record("AbCdEfGhIj", "1", BundleStatus::SUCCESS, BundleInfo::DOWNLOADED_BUILTIN), false},
        {"deleted", record("AbCdEfGhIj", "1", BundleStatus::DELETED), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.info.isDownloaded(), c.downloaded) << c.name;

    EXPECT_TRUE(record("x", "1", BundleStatus::ERROR).isErrorStatus());
    EXPECT_FALSE(record("x", "1", BundleStatus::PENDING).isErrorStatus());
    EXPECT_TRUE(record("x", "1", BundleStatus::DELETED).isDeleted());
    EXPECT_FALSE(record("x", "1", BundleStatus::DOWNLOADING).isDeleted());
    EXPECT_TRUE(record("builtin").isBuiltin());
    EXPECT_TRUE(record("unknown").isUnknown());
    // Ids are matched by exact case.
    EXPECT_FALSE(record("Builtin").isBuiltin());
}

TEST(BundleInfoCopies, EachSetterChangesOneFieldOfACopy)
{
    const BundleInfo original = record("AbCdEfGhIj", "1.0.0", BundleStatus::PENDING, someMoment, "c0ffee");
    // Taken before the setters run and compared again at the end, to show that they work on
    // copies.
    const Fields before = readThroughAccessors(original);

    // The parentheses around Fields are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(readThroughAccessors(original.setChecksum("beef")),
              (Fields{"AbCdEfGhIj", "1.0.0", someMoment, "beef", "pending"}));
    EXPECT_EQ(readThroughAccessors(original.setId("ZyXwVuTsRq")),
              (Fields{"ZyXwVuTsRq", "1.0.0", someMoment, "c0ffee", "pending"}));
    EXPECT_EQ(readThroughAccessors(original.setVersionName("2.0.0")),
              (Fields{"AbCdEfGhIj", "2.0.0", someMoment, "c0ffee", "pending"}));
    EXPECT_EQ(readThroughAccessors(original.setDownloaded(platform::Iso8601::Time{})),
              (Fields{"AbCdEfGhIj", "1.0.0", BundleInfo::DOWNLOADED_BUILTIN, "c0ffee", "pending"}));
    // setStatus takes the untranslated text, while status() gives the enum value, so this also
    // checks the way back from text to case.
    for (BundleStatus status : tidewell::allBundleStatuses) {
        const std::string text = tidewell::bundleStatusText(status).text;
        EXPECT_EQ(original.setStatus(text).status(), status) << text;
    }
    EXPECT_EQ(readThroughAccessors(original), before);
}

TEST(BundleInfoCopiesDeathTest, AStatusTextNotOfBundleStatusStopsTheProgram)
{
    const BundleInfo original = record("AbCdEfGhIj");
    // "SUCCESS" is the case name, not the text "success". The setter ends the process rather than
    // throwing, so text from outside should go through parseBundleStatus, which can answer with
    // nothing.
    EXPECT_DEATH(original.setStatus("SUCCESS"), "is not the text of a bundle status");
    EXPECT_DEATH(original.setStatus(""), "is not the text of a bundle status");
}

TEST(BundleInfoEquality, ComparesVersionNamesOnly)
{
    // Both empty versions read as "builtin", so the records are equal although id, status, moment
    // and checksum differ.
    EXPECT_EQ(record("AbCdEfGhIj", ""), record("builtin", "", BundleStatus::ERROR, "", ""));
    EXPECT_EQ(record("AbCdEfGhIj", "1.0"), record("ZyXwVuTsRq", "1.0", BundleStatus::DELETED, "", "other"));
    // Names are compared as text, not as version numbers: 1.0 and 1.0.0 are different.
    EXPECT_NE(record("AbCdEfGhIj", "1.0"), record("AbCdEfGhIj", "1.0.0"));
    EXPECT_EQ(record("AbCdEfGhIj", "builtin"), record("ZyXwVuTsRq", ""));
}

TEST(BundleInfoForms, ToStringQuotesEachValueAsItIs)
{
    // The quotes inside the version aren't escaped, so this form is for reading by people. Text
    // that must be parsed again comes from encodeBundleRecord.
    EXPECT_EQ(record("AbCdEfGhIj", "1.0 \"beta\"", BundleStatus::PENDING, someMoment, "c0ffee").toString(),
              "{ \"id\": \"AbCdEfGhIj\", \"version\": \"1.0 \"beta\"\", \"downloaded\": \"" + someMoment +
                  "\", \"checksum\": \"c0ffee\", \"status\": \"pending\"}");
    EXPECT_EQ(record("builtin", "", BundleStatus::ERROR).toString(),
              "{ \"id\": \"builtin\", \"version\": \"builtin\", \"downloaded\": \"1970-01-01T00:00:00.000Z\", "
              "\"checksum\": \"\", \"status\": \"success\"}");
}

TEST(BundleInfoForms, ToJSONHoldsTheAccessorTexts)
{
    keelson::JSObject expected{
        {"id", "builtin"}, {"version", "builtin"}, {"downloaded", "1970-01-01T00:00:00.000Z"},
        {"checksum", ""},  {"status", "success"},
    };
    keelson::JSObject json = record("builtin", "", BundleStatus::DELETED).toJSON();
    EXPECT_EQ(json, expected);
    // The keys are collected separately to fix their order as well as their values.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "version", "downloaded", "checksum", "status"}));
}

// ---- Status texts

TEST(BundleStatusTexts, AreTheKeysUntranslatedAndTheirTranslationsWhenShipped)
{
    // This list and the next run parallel to allBundleStatuses by index, so a status added or
    // moved there needs the same change in both.
    const std::vector<std::string> keys{"success", "error", "pending", "deleted", "downloading"};
    const std::vector<std::string> caseNames{"SUCCESS", "ERROR", "PENDING", "DELETED", "DOWNLOADING"};
    LocalizationTable french({{"pending", "en attente"}, {"error", "erreur"}});
    for (std::size_t i = 0; i < tidewell::allBundleStatuses.size(); ++i) {
        BundleStatus status = tidewell::allBundleStatuses[i];
        EXPECT_EQ(tidewell::bundleStatusText(status).text, keys[i]);
        EXPECT_EQ(tidewell::bundleStatusCaseName(status), caseNames[i]);
        EXPECT_EQ(tidewell::bundleStatusFromCaseName(caseNames[i]), status);
        EXPECT_EQ(tidewell::parseBundleStatus(keys[i]), status);
    }
    EXPECT_EQ(tidewell::bundleStatusText(BundleStatus::PENDING, french).text, "en attente");
    // The table has no entry for this key, so the key itself serves as the text.
    EXPECT_EQ(tidewell::bundleStatusText(BundleStatus::SUCCESS, french).text, "success");
    EXPECT_EQ(tidewell::parseBundleStatus("erreur", french), BundleStatus::ERROR);
    // Once a table translates a status, only the translation parses. The plain key is no longer
    // that status's text.
    EXPECT_EQ(tidewell::parseBundleStatus("error", french), std::nullopt);
    EXPECT_EQ(tidewell::parseBundleStatus("Success"), std::nullopt);
    EXPECT_EQ(tidewell::bundleStatusFromCaseName("success"), std::nullopt);
}

TEST(BundleStatusTexts, ParsingATextSharedByTwoCasesGivesTheEarlierCase)
{
    // The table names "deleted" first, yet ERROR wins: what decides is the order of the statuses,
    // where ERROR comes before DELETED.
    LocalizationTable sameText({{"deleted", "gone"}, {"error", "gone"}});
    EXPECT_EQ(tidewell::parseBundleStatus("gone", sameText), BundleStatus::ERROR);
}

TEST(LocalizationTableFile, ReadsTextMembersOfAFlatObject)
{
    testing_support::TemporaryDirectory folder;
    const auto file = folder.path() / "Localizable.json";
    // Members that aren't text are skipped, so looking them up gives back the key. An empty text
    // does count as a translation and comes back empty.
    std::ofstream(file) << R"({"pending": "en attente", "error": 3, "nested": {"a": "b"}, "deleted": ""})";
    LocalizationTable table = LocalizationTable::load(file);
    EXPECT_EQ(table.text("pending"), "en attente");
    EXPECT_EQ(table.text("deleted"), "");
    EXPECT_EQ(table.text("error"), "error");
    EXPECT_EQ(table.text("nested"), "nested");

    // An array instead of an object, like a file that doesn't exist, leaves a table without
    // translations and raises no error.
    std::ofstream(file, std::ios::trunc) << R"(["pending", "en attente"])";
    EXPECT_EQ(LocalizationTable::load(file).text("pending"), "pending");
    EXPECT_EQ(LocalizationTable::load(folder.path() / "missing.json").text("pending"), "pending");
}

// ---- Persisted form

TEST(BundleRecordJson, WritesTheStoredFieldsInOrderWithTheCaseAsAnObject)
{
    // The status is an object whose single key is the case name, so translations can't reach the
    // stored data. The member order also differs from that of toJSON.
    EXPECT_EQ(tidewell::encodeBundleRecord(record("AbCdEfGhIj", "1.0.0", BundleStatus::DOWNLOADING)),
              R"({"downloaded":"2024-05-06T07:08:09.123Z","id":"AbCdEfGhIj","version":"1.0.0",)"
              R"("status":{"DOWNLOADING":{}},"checksum":"c0ffee"})");
    // The raw fields, not the builtin record's normalised ones.
    EXPECT_EQ(tidewell::encodeBundleRecord(record("builtin", "", BundleStatus::ERROR, "", "x")),
              R"({"downloaded":"","id":"builtin","version":"","status":{"ERROR":{}},"checksum":"x"})");
}

TEST(BundleRecordJson, ReadsBackEveryStatusAndEveryField)
{
    for (BundleStatus status : tidewell::allBundleStatuses) {
        // Quotes, a non-ASCII letter and a newline have to be escaped or encoded properly to
        // survive the round trip. The id isn't "builtin", because the accessors would then hide
        // differences in the raw fields.
        BundleInfo original = record("AbCdEfGhIj", "3.1.4 \"π\"\n", status, someMoment, "0123abcd");
        BundleInfo read = tidewell::decodeBundleRecord(tidewell::encodeBundleRecord(original));
        EXPECT_EQ(readThroughAccessors(read), readThroughAccessors(original));
        EXPECT_EQ(read.status(), status);
    }
}

TEST(BundleRecordJson, ReadsMembersInAnyOrderAndIgnoresUnknownOnes)
{
    // Unknown members are passed over at three levels: in the record, beside the case name and
    // inside the case's own object. The moment is trimmed on reading too, with \n here being a
    // JSON escape for a newline.
    BundleInfo read = tidewell::decodeBundleRecord(
        R"({"checksum":"c","status":{"note":1,"SUCCESS":{"extra":true}},"extra":[1],"version":"2",)"
        R"("id":"AbCdEfGhIj","downloaded":"  2024-05-06T07:08:09.123Z\n"})");
    EXPECT_EQ(readThroughAccessors(read), (Fields{"AbCdEfGhIj", "2", someMoment, "c", "success"}));
}

// Returns the error so callers can look at its kind and path. If decoding succeeds, the test is
// marked as failed and a placeholder is returned, of a kind that no caller here expects.
CodingError decodingError(const std::string& json)
{
    try {
        tidewell::decodeBundleRecord(json);
    } catch (const CodingError& error) {
        return error;
    }
    // ADD_FAILURE rather than FAIL, which returns without a value and so can't be used in this
    // function.
    ADD_FAILURE() << "decoded: " << json;
    return CodingError(CodingError::Kind::invalidValue, {}, "");
}

TEST(BundleRecordJson, RefusesRecordsMissingAMemberOrOfTheWrongShape)
{
    const std::string complete =
        R"({"downloaded":"d","id":"AbCdEfGhIj","version":"1","status":{"PENDING":{}},"checksum":"c"})";
    for (const std::string member : {"downloaded", "id", "version", "status", "checksum"}) {
        std::string json = complete;
        // Searching with the quotes finds the key itself. The replacement covers the name plus its
        // two quotes, so for "id" it swaps four characters.
        std::size_t at = json.find("\"" + member + "\"");
        json.replace(at, member.size() + 2, "\"other\"");
        CodingError error = decodingError(json);
        EXPECT_EQ(error.kind, CodingError::Kind::keyNotFound) << member;
        // The path names the member that is missing, not the object around it.
        EXPECT_EQ(error.codingPath, keelson::CodingPath{member});
    }

    struct Case {
        std::string json;
        CodingError::Kind kind;
    };
    // Null where a text is needed is valueNotFound, while a number there is a typeMismatch. Text
    // cut off before its closing brace is no JSON at all, so it counts as corrupted rather than as
    // missing members.
    const std::vector<Case> cases{
        {"not json", CodingError::Kind::dataCorrupted},
        {R"({"downloaded":"d","id":"AbCdEfGhIj")", CodingError::Kind::dataCorrupted},
        {R"(["AbCdEfGhIj"])", CodingError::Kind::typeMismatch},
        {R"({"downloaded":1,"id":"a","version":"1","status":{"PENDING":{}},"checksum":"c"})",
         CodingError::Kind::typeMismatch},
        {R"({"downloaded":"d","id":null,"version":"1","status":{"PENDING":{}},"checksum":"c"})",
         CodingError::Kind::valueNotFound},
        {R"({"downloaded":"d","id":"a","version":"1","status":"PENDING","checksum":"c"})",
         CodingError::Kind::typeMismatch},
        {R"({"downloaded":"d","id":"a","version":"1","status":{"PENDING":true},"checksum":"c"})",
         CodingError::Kind::typeMismatch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodingError(c.json).kind, c.kind) << c.json;
}

TEST(BundleRecordJson, AStatusWithoutExactlyOneCaseIsATypeMismatch)
{
    // Only known case names count towards the one required. The first row has two, the others
    // none: "success" and "Pending" are in the wrong case, and two unknown keys still add up to
    // zero.
    for (const std::string status :
         {R"({"SUCCESS":{},"ERROR":{}})", R"({})", R"({"success":{}})", R"({"Pending":{},"other":{}})"}) {
        CodingError error =
            decodingError(R"({"downloaded":"d","id":"a","version":"1","status":)" + status + R"(,"checksum":"c"})");
        EXPECT_EQ(error.kind, CodingError::Kind::typeMismatch) << status;
        EXPECT_EQ(error.debugDescription, "Invalid number of keys found, expected one.") << status;
    }
}

TEST(BundleRecordJson, TextThatIsNotUTF8HasNoPersistedForm)
{
    try {
        // The bytes FF and FE can't occur in UTF-8. The record is refused on encoding, so such
        // text never gets as far as the stored form.
        tidewell::encodeBundleRecord(record("AbCdEfGhIj", "\xff\xfe"));
        ADD_FAILURE() << "encoded";
    } catch (const CodingError& error) {
        EXPECT_EQ(error.kind, CodingError::Kind::invalidValue);
    }
}

} // namespace
