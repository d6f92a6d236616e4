// The update check against a loopback update server: the request record, its
// headers and time-out, and every kind of answer.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/UpdateServerTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using testing::HasSubstr;
using testing_support::RecordedRequest;
using testing_support::UpdateServerAnswer;
using tidewell::AppVersion;

namespace {

// Sends update checks to the testbed's server and hands back the recorded request. The answer has
// to be set before check is called, as check returns only with the finished result.
class UpdateCheck : public testing_support::UpdateServerTestbed {
protected:
    // Without an argument no channel is passed at all, which differs from passing an empty one.
    AppVersion check(const std::optional<std::string>& channel = std::nullopt)
    {
        return offMain([&] { return updater->getLatest(server.updateUrl(), channel); });
    }

    RecordedRequest lastCheck() const
    {
        auto requests = server.requests(Endpoint::updates);
        // As an empty record when nothing arrived, so that a missing request shows up as failed
        // comparisons.
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
};

// VERSION_ID of /etc/os-release, read here by hand.
std::string osReleaseVersionId()
{
    // If the file cannot be opened, the first getline fails and the result is empty, which the
    // test using it reports.
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        // A prefix test: the key must start the line, so a longer key that merely ends in
        // VERSION_ID does not match.
        if (line.rfind("VERSION_ID=", 0) != 0)
            continue;
        std::string value = line.substr(std::string("VERSION_ID=").size());
        // Both VERSION_ID="12" and VERSION_ID=12 give 12. The quotes are removed only as a pair,
        // and the length check makes sure that front and back are two different characters.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

TEST_F(UpdateCheck, PostsTheWholeRequestRecordWithTheUpdaterUserAgent)
{
    check();

    RecordedRequest request = lastCheck();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Read without the updater's help, so that a wrong version in the updater cannot also become
    // the expected value.
    const std::string os = osReleaseVersionId();
    ASSERT_FALSE(os.empty()) << "the machine names no OS version";
    EXPECT_EQ(request.header("User-Agent"), "KeelsonUpdater/7.27.4 (com.example.tide) ios/" + os);
    // The whole object is compared, so an additional key fails the test just as a missing one
    // does. With no bundle set the version name is "builtin", and an empty default channel is
    // still sent.
    EXPECT_EQ(request.json(),
              (keelson::JSObject{
                  {"platform", "ios"},
                  {"device_id", "0f8e2d4c-1a2b-4c3d-8e9f-001122334455"},
                  {"app_id", "com.example.tide"},
                  {"custom_id", "player-7"},
                  {"version_build", "3.1.0"},
                  {"version_code", buildNumber},
                  {"version_os", os},
                  {"version_name", "builtin"},
                  {"plugin_version", "7.27.4"},
                  {"is_emulator", false},
                  {"is_prod", true},
                  {"defaultChannel", ""},
              }));
    EXPECT_TRUE(output.contains("Auto-update parameters: {"));
}

TEST_F(UpdateCheck, UserAgentSaysUnknownForAnEmptyPluginVersionOrAppId)
{
    // The session takes its User-Agent when first used, so it is made here first.
    changeFields([](tidewell::UpdateServerFields& fields) {
        // Empties both fields before the first check, as the User-Agent is not made anew later.
        // The fixed OS version keeps the expected text independent of the machine.
        fields.appId.clear();
        fields.pluginVersion.clear();
        fields.versionOs = "12";
    });
    check();
    EXPECT_EQ(lastCheck().header("User-Agent"), "KeelsonUpdater/unknown (unknown) ios/12");
}

TEST_F(UpdateCheck, AChannelGoesOutAsTheDefaultChannelAndNeverAsChannel)
{
    changeFields([](tidewell::UpdateServerFields& fields) { fields.defaultChannel = "stable"; });
    check();
    EXPECT_EQ(lastCheck().text("defaultChannel"), "stable");

    // The argument takes the place of the configured "stable" for this check, and travels under
    // the same key.
    check("beta");
    keelson::JSObject body = lastCheck().json();
    EXPECT_EQ(lastCheck().text("defaultChannel"), "beta");
    // Guards the record's key set: a channel key is absent even when a channel was asked for, and
    // so are the two after it.
    EXPECT_FALSE(body.contains("channel"));
    EXPECT_FALSE(body.contains("action"));
    EXPECT_FALSE(body.contains("old_version_name"));
}

TEST_F(UpdateCheck, TheRecordNamesTheCurrentBundlesVersion)
{
    const std::string id = "AbCdEfGhIj";
    // The info is stored under the id, and the current bundle is then set to the directory named
    // by that id. Both are needed for the check to report 2.4.0, the version from the stored info.
    updater->saveBundleInfo(
        id, tidewell::BundleInfo(id, "2.4.0", tidewell::BundleStatus::SUCCESS, "2024-05-06T07:08:09.123Z", "c0ffee"));
    updater->setCurrentBundle((updater->bundleRoot() / id).string());
    check();
    EXPECT_EQ(lastCheck().text("version_name"), "2.4.0");
}

TEST_F(UpdateCheck, TheProductionTestIsReadAgainOnEveryRecord)
{
    struct Case {
        const char* build;
        std::function<void()> mark;
        bool production;
    };
    // The steps build on each other, so their order matters: a profile is added, then a receipt,
    // then the profile goes and at last the receipt. Either file alone is enough for false, and
    // only with both gone does the answer return to true.
    const std::vector<Case> cases = {
        {"no receipt, no provisioning profile", [] {}, true},
        {"a development build's provisioning profile",
         [&] { std::ofstream(resources() / "embedded.mobileprovision") << "profile"; }, false},
        {"a sandbox receipt as well",
         [&] {
             // The directory must exist first, since opening a file stream for writing does not
             // create it.
             std::filesystem::create_directories(package.path() / "receipt");
             std::ofstream(package.path() / "receipt" / "sandboxReceipt") << "receipt";
         },
         false},
        {"the sandbox receipt alone", [&] { std::filesystem::remove(resources() / "embedded.mobileprovision"); },
         false},
        {"neither again", [&] { std::filesystem::remove_all(package.path() / "receipt"); }, true},
    };
    for (const Case& build : cases) {
        build.mark();
        // The same updater answers all five times, so a result remembered from the first record
        // would fail at the second case.
        EXPECT_EQ(updater->createInfoObject().is_prod, build.production) << build.build;
    }
}

// One server answer and the result expected of it. An absent error or message is nullopt, which is
// not the same as an empty string, while the version is a plain string and empty when the answer
// has none.
struct AnswerCase {
    const char* name;
    UpdateServerAnswer answer;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::string version;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase; without it a failing case would be printed as raw bytes.
void PrintTo(const AnswerCase& answerCase, std::ostream* out) { *out << answerCase.name; }

// UpdateCheck already is a test fixture, so only the parameter interface is added to it.
class UpdateAnswers : public UpdateCheck, public testing::WithParamInterface<AnswerCase> {};

TEST_P(UpdateAnswers, GiveTheirResult)
{
    const AnswerCase& expected = GetParam();
    server.answer(Endpoint::updates, expected.answer);

    AppVersion result = check();

    EXPECT_EQ(result.error, expected.error);
    EXPECT_EQ(result.message, expected.message);
    EXPECT_EQ(result.version, expected.version);
    // The update check never turns the rate limit on, not even for a 429.
    EXPECT_FALSE(tidewell::TidewellUpdater::rateLimitExceeded());
    // A failed check must not report itself to the statistics endpoint either.
    EXPECT_EQ(server.count(Endpoint::stats), 0u);
    // A failure leaves no part of an offer behind: the version, URL and checksum are empty
    // whatever the body contained. The cause goes to the log.
    if (expected.error == "response_error") {
        EXPECT_EQ(result.url, "");
        EXPECT_EQ(result.checksum, "");
        EXPECT_TRUE(output.contains("]: Error getting Latest nil ")) << output.text();
    }
}

// Shared by the failures of every kind below: a result does not tell a 500 from malformed JSON or
// a dropped connection, as its error and message are the same.
const std::string failed = "response_error";
const std::string failedMessage = "Error getting Latest nil";

// The status is judged before the body: 404 fails although it offers 9.9.9, while 201 is taken
// like 200. In a good status one value of the wrong type, such as "yes" for a flag, fails the
// whole answer and not just its key; an unknown key does no harm.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, UpdateAnswers,
    testing::Values(
        AnswerCase{"an offer", UpdateServerAnswer::json(R"({"version":"1.2.3","url":"u","checksum":"c"})"),
                   std::nullopt, std::nullopt, "1.2.3"},
        AnswerCase{"only an error", UpdateServerAnswer::json(R"({"error":"no_new_version_available"})"),
                   "no_new_version_available", std::nullopt, ""},
        AnswerCase{"a message", UpdateServerAnswer::json(R"({"message":"Up to date","unknown":[1,2]})"), std::nullopt,
                   "Up to date", ""},
        AnswerCase{"404 with an offer in the body", UpdateServerAnswer::json(R"({"version":"9.9.9"})", 404), failed,
                   failedMessage, ""},
        AnswerCase{"500", UpdateServerAnswer::json("{}", 500), failed, failedMessage, ""},
        AnswerCase{"429", UpdateServerAnswer::json(R"({"error":"slow_down"})", 429), failed, failedMessage, ""},
        AnswerCase{"a 2xx other than 200", UpdateServerAnswer::json(R"({"version":"2.0.0"})", 201), std::nullopt,
                   std::nullopt, "2.0.0"},
        AnswerCase{"malformed JSON", UpdateServerAnswer::json(R"({"version":"1.2.3")"), failed, failedMessage, ""},
        AnswerCase{"an empty body", UpdateServerAnswer::json(""), failed, failedMessage, ""},
        AnswerCase{"an array", UpdateServerAnswer::json(R"([{"version":"1"}])"), failed, failedMessage, ""},
        AnswerCase{"a flag that is a string", UpdateServerAnswer::json(R"({"version":"1","major":"yes"})"), failed,
                   failedMessage, ""},
        AnswerCase{"data that is not all strings", UpdateServerAnswer::json(R"({"data":{"a":1}})"), failed,
                   failedMessage, ""},
        AnswerCase{"a manifest entry that is not an object", UpdateServerAnswer::json(R"({"manifest":["x"]})"), failed,
                   failedMessage, ""},
        AnswerCase{"a dropped connection", UpdateServerAnswer::dropped(), failed, failedMessage, ""}),
    [](const testing::TestParamInfo<AnswerCase>& info) {
        // Test names may hold only letters, digits and underscores, so "an offer" becomes
        // an_offer. Case names must therefore still differ after this replacement. The cast is
        // needed because isalnum is undefined for negative values.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(UpdateCheck, EveryKeyOfAnOfferReachesTheResultAndItsMap)
{
    // The second manifest entry has only a file name, and the expected map keeps it so, with no
    // empty hash or URL filled in.
    server.answer(Endpoint::updates, UpdateServerAnswer::json(R"({
        "version": "1.4.0", "checksum": "abc123", "url": "https://cdn.example/b.zip",
        "message": "New", "session_key": "aXY=:a2V5", "major": true, "breaking": false,
        "data": {"note": "hi"},
        "manifest": [{"file_name": "index.html", "file_hash": "h1", "download_url": "https://cdn.example/i"},
                     {"file_name": "app.js"}]})"));

    AppVersion result = check();

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.sessionKey, "aXY=:a2V5");
    EXPECT_EQ(result.major, true);
    EXPECT_EQ(result.breaking, false);
    // The map writes session_key as sessionKey but leaves the manifest's keys as they came. A flag
    // that is false stays in the map, while the absent error gets no key.
    EXPECT_EQ(result.toMap(),
              (keelson::JSObject{
                  {"version", "1.4.0"},
                  {"checksum", "abc123"},
                  {"url", "https://cdn.example/b.zip"},
                  {"message", "New"},
                  {"sessionKey", "aXY=:a2V5"},
                  {"major", true},
                  {"breaking", false},
                  {"data", keelson::JSObject{{"note", "hi"}}},
                  {"manifest",
                   keelson::JSArray{keelson::JSObject{{"file_name", "index.html"},
                                                      {"file_hash", "h1"},
                                                      {"download_url", "https://cdn.example/i"}},
                                    keelson::JSObject{{"file_name", "app.js"}}}},
              }));
}

TEST_F(UpdateCheck, AnAnswerSlowerThanTheTimeOutFails)
{
    changeFields([](tidewell::UpdateServerFields& fields) { fields.timeout = 0.3; });
    // The answer is withheld until releaseHeld, which follows the check, so the time-out is what
    // ends it.
    server.answer(Endpoint::updates, UpdateServerAnswer::held());

    AppVersion result = check();
    server.releaseHeld();

    EXPECT_EQ(result.error, "response_error");
    // The result has only the general message; that it was a time-out can be read from the log
    // alone.
    EXPECT_TRUE(output.contains("Error getting Latest nil The request timed out.")) << output.text();
}

TEST_F(UpdateCheck, AnUnreachableServerOrABadUrlFails)
{
    // Stays in scope for the whole loop, so that the port goes on refusing while the check tries
    // it.
    testing_support::RefusingPort refusing;
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/updates";
    // One URL is well formed but has no one to answer, the other cannot be parsed. Both end in the
    // same result, so the two causes are told apart in the output after the loop.
    for (const std::string& url : {unreachable, std::string("no url at all")}) {
        AppVersion result = offMain([&] { return updater->getLatest(url, std::nullopt); });
        EXPECT_EQ(result.error, "response_error") << url;
        EXPECT_EQ(result.message, "Error getting Latest nil") << url;
    }
    EXPECT_TRUE(output.contains("Could not connect to the server.")) << output.text();
    EXPECT_TRUE(output.contains("bad URL")) << output.text();
}

} // namespace
