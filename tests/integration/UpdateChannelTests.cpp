// The channel calls against a loopback update server: methods and bodies, the
// decoded answers, the failures and the default channel, the list's query.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "tests/support/UpdateServerTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using testing::StartsWith;
using testing_support::RecordedRequest;
using testing_support::UpdateServerAnswer;
using tidewell::GetChannel;
using tidewell::ListChannels;
using tidewell::SetChannel;

namespace {

// Adds shortcuts for the channel endpoint to the testbed: a test sets the server's answer, makes a
// call through the updater and then looks at what the server recorded.
class Channels : public testing_support::UpdateServerTestbed {
protected:
    RecordedRequest lastRequest() const
    {
        auto requests = server.requests(Endpoint::channel);
        // Without any request an empty record is returned, so the comparisons fail with a message
        // where back() on an empty vector would be undefined.
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
    // An answer stays in force until the next one is set; several tests make two or more calls
    // against a single answer.
    void answer(UpdateServerAnswer answer) { server.answer(Endpoint::channel, std::move(answer)); }
};

TEST_F(Channels, SetPostsTheChannelAndUnsetDeletesWithTheRecord)
{
    answer(UpdateServerAnswer::json(R"({"status":"ok","message":"Channel set"})"));

    SetChannel set = offMain([&] { return updater->setChannel("beta"); });
    EXPECT_EQ(lastRequest().method, "POST");
    EXPECT_EQ(lastRequest().text("channel"), "beta");
    EXPECT_EQ(lastRequest().text("app_id"), "com.example.tide");
    // The map holds the empty error too: a key without a value is present as an empty string.
    EXPECT_EQ(set.toMap(), (keelson::JSObject{{"status", "ok"}, {"error", ""}, {"message", "Channel set"}}));

    // Served by the same answer as the set above, so the request is what differs: the method is
    // DELETE, and the record goes along in the body without a channel.
    SetChannel unset = offMain([&] { return updater->unsetChannel(); });
    EXPECT_EQ(lastRequest().method, "DELETE");
    EXPECT_EQ(lastRequest().header("Content-Type"), "application/json");
    EXPECT_EQ(lastRequest().text("device_id"), "0f8e2d4c-1a2b-4c3d-8e9f-001122334455");
    EXPECT_FALSE(lastRequest().json().contains("channel"));
    EXPECT_EQ(unset.status, "ok");
    EXPECT_THAT(lastRequest().header("User-Agent").value_or(""),
                StartsWith("KeelsonUpdater/7.27.4 (com.example.tide)"));
}

TEST_F(Channels, AnAnswerWithAnErrorCarriesOnlyTheError)
{
    // The status and message are there to be dropped: once an error is present, the results carry
    // them as empty strings.
    answer(UpdateServerAnswer::json(R"({"error":"channel_locked","status":"no","message":"m"})"));
    SetChannel set = offMain([&] { return updater->setChannel("beta"); });
    EXPECT_EQ(set.error, "channel_locked");
    EXPECT_EQ(set.status, "");
    EXPECT_EQ(set.message, "");

    GetChannel get = offMain([&] { return updater->getChannel(); });
    EXPECT_EQ(get.error, "channel_locked");
    EXPECT_EQ(get.channel, "");
}

TEST_F(Channels, FailuresSayRequestFailedAndAreLogged)
{
    // The description is the part of the error text that tells one kind of failure from another;
    // the prefix is the same for all of them.
    struct Case {
        const char* name;
        UpdateServerAnswer answer;
        const char* description;
    };
    // The 500 comes with a body that would decode well, so only its status can make it fail. The
    // malformed body breaks off after a key.
    const std::vector<Case> cases = {
        {"500", UpdateServerAnswer::json(R"({"status":"ok"})", 500), "HTTP status 500"},
        {"malformed", UpdateServerAnswer::json(R"({"status":)"), "could not be decoded"},
        // An object to the list's reading, an array to the others'.
        {"mistyped", UpdateServerAnswer::json(R"([{"id":5}])"), "could not be decoded"},
        {"dropped", UpdateServerAnswer::dropped(), "(platform.url "},
    };
    // Each answer meets all four calls, so a failure is read through the set, unset, get and list
    // decoders alike.
    for (const Case& failure : cases) {
        answer(failure.answer);
        SetChannel set = offMain([&] { return updater->setChannel("beta"); });
        SetChannel unset = offMain([&] { return updater->unsetChannel(); });
        GetChannel get = offMain([&] { return updater->getChannel(); });
        ListChannels list = offMain([&] { return updater->listChannels(); });
        for (const std::string& error : {set.error, unset.error, get.error, list.error}) {
            EXPECT_THAT(error, StartsWith("Request failed: ")) << failure.name;
            EXPECT_THAT(error, HasSubstr(failure.description)) << failure.name;
        }
    }
    // Each call logs its own line once per failure, which makes four of each for the four cases.
    for (const char* line :
         {"]: Error set Channel ", "]: Error unset Channel ", "]: Error get Channel ", "]: Error list channels "})
        EXPECT_EQ(output.occurrences(line), cases.size()) << line;
}

TEST_F(Channels, GetReadsTheAnswerWithAllowSetTrueUnlessSaid)
{
    // The answer says nothing of allowSet, which therefore reads as true; the second answer below
    // shows that an explicit false is kept.
    answer(UpdateServerAnswer::json(R"({"channel":"beta","status":"set","message":"hi"})"));
    GetChannel get = offMain([&] { return updater->getChannel(); });
    EXPECT_EQ(lastRequest().method, "PUT");
    EXPECT_EQ(get.toMap(),
              (keelson::JSObject{
                  {"channel", "beta"}, {"status", "set"}, {"error", ""}, {"message", "hi"}, {"allowSet", true}}));

    answer(UpdateServerAnswer::json(R"({"channel":"beta","allowSet":false})"));
    EXPECT_FALSE(offMain([&] { return updater->getChannel(); }).allowSet);
}

TEST_F(Channels, ChannelNotFoundGivesTheDefaultChannelOnlyFor400WithADefault)
{
    struct Case {
        const char* name;
        int status;
        std::string defaultChannel;
        bool givesDefault;
    };
    // The body is the same in all three cases. Only the pair of status 400 and a configured
    // default turns the error into a result: 400 with an empty default and 404 with "stable" both
    // stay failures.
    const std::vector<Case> cases = {
        {"400 with a default", 400, "stable", true},
        {"400 without a default", 400, "", false},
        {"404 with a default", 404, "stable", false},
    };
    for (const Case& c : cases) {
        changeFields([&](tidewell::UpdateServerFields& fields) { fields.defaultChannel = c.defaultChannel; });
        answer(UpdateServerAnswer::json(R"({"error":"channel_not_found","message":"none"})", c.status));
        // The output keeps what earlier calls logged, so the count is taken before the call and
        // compared afterwards; falling back to the default must not add an error line.
        const std::size_t logged = output.occurrences("Error get Channel ");
        GetChannel get = offMain([&] { return updater->getChannel(); });
        if (c.givesDefault) {
            EXPECT_EQ(get.channel, "stable") << c.name;
            EXPECT_EQ(get.status, "default") << c.name;
            EXPECT_EQ(get.error, "") << c.name;
            EXPECT_EQ(output.occurrences("Error get Channel "), logged) << c.name;
        } else {
            // Outside the fallback the server's channel_not_found does not come through as the
            // error; the caller gets the general request failure and no channel.
            EXPECT_THAT(get.error, StartsWith("Request failed: ")) << c.name;
            EXPECT_EQ(get.channel, "") << c.name;
        }
    }
}

TEST_F(Channels, ListReplacesTheQueryAndGetsWithoutABody)
{
    changeFields([&](tidewell::UpdateServerFields& fields) {
        // An app id with & and = in it shows whether the value is escaped: unescaped, the server
        // would read com.example.tide and a separate x with the value 1.
        fields.appId = "com.example.tide&x=1";
        // The configured URL brings a query of its own. Neither its app_id nor its keep may
        // survive, as the query is replaced and not extended.
        fields.channelUrl = server.channelUrl() + "?app_id=other&keep=no";
    });
    answer(UpdateServerAnswer::json(R"([{"id":"1","name":"beta","public":true,"allow_self_set":true},{"id":"2"}])"));

    ListChannels list = offMain([&] { return updater->listChannels(); });

    RecordedRequest request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.body, "");
    // ElementsAre demands exactly these four pairs in this order, so a leftover or repeated key
    // fails the test.
    EXPECT_THAT(request.query,
                ElementsAre(Pair("app_id", "com.example.tide&x=1"), Pair("platform", "ios"),
                            Pair("is_emulator", "false"), Pair("is_prod", "true")));
    // The second channel came with an id only: its missing name reads as empty and its missing
    // flags as false.
    EXPECT_EQ(list.toMap(),
              (keelson::JSObject{
                  {"channels",
                   keelson::JSArray{
                       keelson::JSObject{{"id", "1"}, {"name", "beta"}, {"public", true}, {"allow_self_set", true}},
                       keelson::JSObject{{"id", "2"}, {"name", ""}, {"public", false}, {"allow_self_set", false}}}},
                  {"error", ""},
              }));
}

TEST_F(Channels, ListReadsAnErrorObjectAndIgnoresAnObjectWithoutOne)
{
    struct Case {
        const char* body;
        std::string error;
    };
    // An error counts only if it is a string, so 42 is ignored. An object without one gives an
    // empty list and no error, even if it has a channels key, since the list is read from a bare
    // array.
    for (const Case& c : {Case{R"({"error":"app_not_found"})", "app_not_found"}, Case{R"({"error":42})", ""},
                          Case{R"({"channels":[]})", ""}}) {
        answer(UpdateServerAnswer::json(c.body));
        ListChannels list = offMain([&] { return updater->listChannels(); });
        EXPECT_EQ(list.error, c.error) << c.body;
        EXPECT_TRUE(list.channels.empty()) << c.body;
    }
}

TEST_F(Channels, WithoutAChannelUrlNothingIsSent)
{
    // Clearing the URL is enough to stop all four calls before any request; the server's count at
    // the end proves it.
    changeFields([](tidewell::UpdateServerFields& fields) { fields.channelUrl.clear(); });

    SetChannel set = offMain([&] { return updater->setChannel("beta"); });
    SetChannel unset = offMain([&] { return updater->unsetChannel(); });
    GetChannel get = offMain([&] { return updater->getChannel(); });
    ListChannels list = offMain([&] { return updater->listChannels(); });

    for (const SetChannel& result : {set, unset})
        EXPECT_EQ(
            result.toMap(),
            (keelson::JSObject{{"status", ""}, {"error", "missing_config"}, {"message", "Channel URL is not set"}}));
    EXPECT_EQ(get.error, "missing_config");
    EXPECT_EQ(get.message, "Channel URL is not set");
    // The list result differs from the others: its error holds the readable sentence, where they
    // hold missing_config and put the sentence in the message.
    EXPECT_EQ(list.error, "Channel URL is not set");
    // One line for each of the four calls, so none of them returns silently.
    EXPECT_EQ(output.occurrences("🔴 [✨  TidewellUpdater]: Channel URL is not set\n"), 4u) << output.text();
    EXPECT_EQ(server.count(Endpoint::channel), 0u);
}

TEST_F(Channels, AListUrlThatCannotBeFormedIsRefused)
{
    // Not empty, so it passes the check for a missing URL and fails only when the list's query is
    // to be added to it.
    changeFields([](tidewell::UpdateServerFields& fields) { fields.channelUrl = "not a url"; });
    ListChannels list = offMain([&] { return updater->listChannels(); });
    EXPECT_EQ(list.error, "Invalid channel URL");
    EXPECT_TRUE(output.contains("🔴 [✨  TidewellUpdater]: Invalid channel URL\n")) << output.text();
}

TEST_F(Channels, AnAnswerSlowerThanTheTimeOutFails)
{
    changeFields([](tidewell::UpdateServerFields& fields) { fields.timeout = 0.3; });
    // The server takes the request but withholds its answer, so only the client's time-out of 0.3
    // can end the call.
    answer(UpdateServerAnswer::held());
    GetChannel get = offMain([&] { return updater->getChannel(); });
    // Comes after the call has returned; releasing earlier would let the answer win over the
    // time-out.
    server.releaseHeld();
    EXPECT_THAT(get.error, StartsWith("Request failed: The request timed out."));
}

} // namespace
