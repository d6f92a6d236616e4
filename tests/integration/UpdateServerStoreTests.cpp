// The reference update server's store, on both engines: SQLite (a file) and a
// real PostgreSQL 15 (tests/support/PostgresServer.h, a fresh database per test).
// The server runs as its own process; what is checked is what reaches the
// database and what a device is answered: statistics with every column, channel
// choices seen by a second instance, the statistics queue when full, when the
// database fails, when the server is stopped (SIGTERM) or killed (SIGKILL), the
// schema versions and their migration, the rate limit shared across instances,
// and a database password that never reaches the log.

#include "tests/support/KeelsonUpdateServerProcess.h"
#include "tests/support/KillableChild.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UpdateServerDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing_support::KeelsonUpdateServerProcess;
using testing_support::patience;
using testing_support::PostgresServer;

namespace {

using Rows = std::vector<std::vector<std::string>>;

using Engine = testing_support::UpdateServerEngine;

const std::string appId = "com.example.tide";

// A device's statistic with every field the store keeps.
std::string fullRecord(const std::string& action, const std::string& deviceId = "device-1")
{
    return R"({"app_id": ")" + appId + R"(", "device_id": ")" + deviceId + R"(", "action": ")" + action +
        R"(", "version_name": "1.2.0", "old_version_name": "1.0.0", "version_build": "1.1.0",)"
        R"( "plugin_version": "7.27.4", "custom_id": "player-7", "is_prod": false, "is_emulator": true,)"
        R"( "platform": "linux"})";
}

struct Answer {
    int status = 0; // 0: no answer
    std::string retryAfter;
    std::string body;
};

Answer request(int port, const std::string& method, const std::string& path, const std::string& body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(patience));
    auto answer = method == "PUT" ? client.Put(path, body, "application/json")
        : method == "DELETE"      ? client.Delete(path, body, "application/json")
                                  : client.Post(path, body, "application/json");
    if (!answer)
        return {};
    return {answer->status, answer->get_header_value("Retry-After"), answer->body};
}

// Statistics sent at once from several threads, each thread its actions in turn;
// the answers are watched as they arrive.
class StatisticsBurst {
public:
    StatisticsBurst(int port, const std::vector<std::string>& actions, std::size_t threads) : answers_(actions.size())
    {
        for (std::size_t thread = 0; thread < threads; ++thread) {
            threads_.emplace_back([this, port, &actions, thread, threads] {
                for (std::size_t index = thread; index < actions.size(); index += threads) {
                    Answer answer = request(port, "POST", "/stats", fullRecord(actions[index]));
                    std::lock_guard lock(mutex_);
                    answers_[index] = std::move(answer);
                    ++answered_;
                }
            });
        }
    }
    ~StatisticsBurst() { finish(); }

    // True once that many answers have arrived.
    bool waitForAnswers(std::size_t count)
    {
        return platform::MainLoop::runUntil(
            [&] {
                std::lock_guard lock(mutex_);
                return answered_ >= count;
            },
            patience);
    }
    // The answers that have arrived so far.
    std::vector<Answer> arrived()
    {
        std::lock_guard lock(mutex_);
        std::vector<Answer> arrived;
        std::copy_if(answers_.begin(), answers_.end(), std::back_inserter(arrived),
                     [](const Answer& answer) { return answer.status != 0; });
        return arrived;
    }
    // Every answer, in the order of the actions, once all have arrived.
    std::vector<Answer> finish()
    {
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    std::mutex mutex_;
    std::vector<Answer> answers_;
    std::size_t answered_ = 0;
    std::vector<std::thread> threads_;
};

std::vector<std::string> numberedActions(const std::string& prefix, int count)
{
    std::vector<std::string> actions;
    for (int index = 0; index < count; ++index)
        actions.push_back(prefix + std::to_string(1000 + index)); // sorts as text in number order
    return actions;
}

// The actions whose statistics were answered 200, sorted.
std::vector<std::string> answeredOk(const std::vector<std::string>& actions, const std::vector<Answer>& answers)
{
    std::vector<std::string> ok;
    for (std::size_t index = 0; index < actions.size(); ++index)
        if (answers[index].status == 200)
            ok.push_back(actions[index]);
    std::sort(ok.begin(), ok.end());
    return ok;
}

std::vector<std::string> firstColumn(const Rows& rows)
{
    std::vector<std::string> column;
    for (const auto& row : rows)
        column.push_back(row.at(0));
    return column;
}

class StoreTest {
protected:
    explicit StoreTest(Engine engine) : database_(engine, publish.path() / "server.sqlite") {}

    // What --db names for this test's database.
    std::string database() const { return database_.argument(); }

    std::unique_ptr<KeelsonUpdateServerProcess> startInstance(const std::vector<std::string>& options = {}) const
    {
        std::vector<std::string> arguments{"--publish", publish.path().string(), "--db", database()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<KeelsonUpdateServerProcess>(arguments);
    }

    // Every row the query answers, NULL as "NULL".
    Rows rows(const std::string& query) const { return database_.rows(query); }

    // Runs SQL on the database from a connection of the test's own.
    void execute(const std::string& sql) const { database_.execute(sql); }

    // A transaction of the test's own that holds every write to "stats" until
    // release(): the database as slow as the test wants.
    class HeldWrites {
    public:
        explicit HeldWrites(const StoreTest& test)
        {
            if (test.database_.engine() == Engine::postgres) {
                session_ = std::make_unique<testing_support::PostgresSession>(test.database());
                session_->query("BEGIN; LOCK TABLE stats IN SHARE MODE");
            } else {
                EXPECT_EQ(sqlite3_open(test.database().c_str(), &file_), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(file_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            }
        }
        ~HeldWrites() { release(); }
        void release()
        {
            if (session_)
                session_->query("COMMIT");
            session_.reset();
            if (file_)
                sqlite3_exec(file_, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(file_);
            file_ = nullptr;
        }

    private:
        std::unique_ptr<testing_support::PostgresSession> session_;
        sqlite3* file_ = nullptr;
    };

    testing_support::TemporaryDirectory publish;

private:
    const testing_support::UpdateServerDatabase database_;
};

class UpdateServerStore : public testing::TestWithParam<Engine>, protected StoreTest {
protected:
    UpdateServerStore() : StoreTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Engines, UpdateServerStore, testing::Values(Engine::sqlite, Engine::postgres),
                         testing_support::engineName);

TEST_P(UpdateServerStore, StatisticsArriveWithEveryColumn)
{
    auto server = startInstance();
    EXPECT_EQ(request(server->port(), "POST", "/stats", fullRecord("set")).status, 200);
    const std::string sparse =
        R"({"app_id": ")" + appId + R"(", "device_id": "device-2", "action": "app_moved_to_foreground"})";
    EXPECT_EQ(request(server->port(), "POST", "/stats", sparse).status, 200);

    // Answered 200: the rows are there already.
    EXPECT_EQ(rows("SELECT device_id, app_id, action, version_name, old_version_name, version_build, plugin_version,"
                   " custom_id, is_prod, is_emulator, platform FROM stats ORDER BY id"),
              (Rows{{"device-1", appId, "set", "1.2.0", "1.0.0", "1.1.0", "7.27.4", "player-7", "0", "1", "linux"},
                    {"device-2", appId, "app_moved_to_foreground", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
                     "NULL", "NULL"}}));
    for (const auto& row : rows("SELECT received_at FROM stats"))
        EXPECT_THAT(row[0], testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z"));
}

TEST_P(UpdateServerStore, ChannelChoicesMadeThroughOneInstanceAreSeenByAnother)
{
    std::ofstream(publish.path() / "channels.json") << R"({"default": "production", "channels": [
        {"id": "production", "allow_self_set": true, "version": "builtin"},
        {"id": "beta", "allow_self_set": true, "version": "builtin"}]})";
    auto first = startInstance();
    auto second = startInstance();
    const std::string device = R"({"app_id": ")" + appId + R"(", "device_id": "device-1")";
    const auto channelOf = [&](const KeelsonUpdateServerProcess& instance) {
        return request(instance.port(), "PUT", "/channel_self", device + "}").body;
    };

    EXPECT_EQ(request(first->port(), "POST", "/channel_self", device + R"(, "channel": "beta"})").status, 200);
    EXPECT_EQ(channelOf(*second), R"({"channel":"beta","status":"self","allowSet":true})");
    EXPECT_EQ(request(second->port(), "DELETE", "/channel_self", device + "}").status, 200);
    EXPECT_EQ(channelOf(*first), R"({"channel":"production","status":"default","allowSet":true})");
}

TEST_P(UpdateServerStore, AFullQueueIsAnswered503WithRetryAfterAtOnce)
{
    auto server = startInstance({"--stats-queue", "1", "--rate-limit", "0"});
    HeldWrites held(*this);
    const std::vector<std::string> actions = numberedActions("queued-", 6);
    StatisticsBurst burst(server->port(), actions, actions.size());

    // The writer holds one batch and the queue one row: the other four are
    // answered while the database still holds every write.
    ASSERT_TRUE(burst.waitForAnswers(4));
    for (const Answer& refused : burst.arrived()) {
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.retryAfter, "1");
        EXPECT_THAT(refused.body, HasSubstr(R"("error":"server_busy")"));
    }
    held.release();
    const std::vector<Answer> answers = burst.finish();
    const std::vector<std::string> ok = answeredOk(actions, answers);
    EXPECT_THAT(ok.size(), AllOf(testing::Ge(1u), testing::Le(2u)));
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.status == 503; }),
              static_cast<long>(actions.size() - ok.size()));
    EXPECT_EQ(firstColumn(rows("SELECT action FROM stats ORDER BY action")), ok);
}

TEST_P(UpdateServerStore, ADatabaseThatRefusesTheBatchIsAnswered5xxAndTheNextBatchIsWritten)
{
    auto server = startInstance();
    execute("ALTER TABLE stats RENAME TO stats_away");
    const Answer refused = request(server->port(), "POST", "/stats", fullRecord("lost"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_THAT(refused.body, HasSubstr(R"("error":"stats_not_saved")"));

    execute("ALTER TABLE stats_away RENAME TO stats");
    EXPECT_EQ(request(server->port(), "POST", "/stats", fullRecord("kept")).status, 200);
    EXPECT_EQ(rows("SELECT action FROM stats"), (Rows{{"kept"}}));
    EXPECT_TRUE(server->waitForOutput("statistics not written (1 rows)")) << server->output();
}

TEST_P(UpdateServerStore, AStatisticWithTextNoDatabaseCanHoldIsRefusedAlone)
{
    auto server = startInstance({"--rate-limit", "0"});
    // Written with the others in one batch, PostgreSQL would refuse them all.
    for (const std::string action : {"bad\xff\xfe", "nul\\u0000", "half\xe2\x82"}) {
        SCOPED_TRACE(action);
        const Answer refused = request(server->port(), "POST", "/stats", fullRecord(action));
        EXPECT_EQ(refused.status, 400);
        EXPECT_THAT(refused.body, HasSubstr(R"("error":"invalid_request")"));
    }
    // COPY's own escapes (tab, newline, backslash) arrive as sent.
    EXPECT_EQ(request(server->port(), "POST", "/stats", fullRecord(R"(kept\ttab\\back\nslash \u00e9)")).status, 200);
    EXPECT_EQ(rows("SELECT action FROM stats"), (Rows{{"kept\ttab\\back\nslash \u00e9"}}));
}

TEST_P(UpdateServerStore, SigtermWritesEveryQueuedStatisticBeforeTheServerEnds)
{
    auto server = startInstance({"--stats-queue", "3", "--rate-limit", "0"});
    HeldWrites held(*this);
    const std::vector<std::string> actions = numberedActions("stopping-", 8);
    StatisticsBurst burst(server->port(), actions, actions.size());
    // A 503 means the queue was full: three rows queued, and maybe a batch with
    // the writer, when it woke before the queue filled.
    ASSERT_TRUE(burst.waitForAnswers(2));

    server->sendSignal(SIGTERM);
    held.release();
    EXPECT_EQ(server->waitForExit(), 0);
    const std::vector<Answer> answers = burst.finish();
    const std::vector<std::string> ok = answeredOk(actions, answers);
    EXPECT_GE(ok.size(), 3u);
    // None is answered otherwise; one whose connection the stopping server had not
    // taken yet is not answered at all (0), as a device sees a server that is gone.
    for (const Answer& answer : answers)
        EXPECT_THAT(answer.status, testing::AnyOf(200, 503, 0));
    EXPECT_EQ(firstColumn(rows("SELECT action FROM stats ORDER BY action")), ok);
}

TEST_P(UpdateServerStore, AfterSigkillEveryStatisticAnswered2xxIsInTheDatabase)
{
    auto server = startInstance({"--rate-limit", "0"});
    const std::vector<std::string> actions = numberedActions("burst-", 400);
    StatisticsBurst burst(server->port(), actions, 8);
    // Killed in the middle of the burst: rows queued, in a batch being written,
    // and answers on their way.
    ASSERT_TRUE(burst.waitForAnswers(100));
    EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);

    const std::vector<std::string> ok = answeredOk(actions, burst.finish());
    EXPECT_GE(ok.size(), 100u);
    // The next start rolls back the batch the kill cut short (SQLite's journal).
    server = startInstance();
    // Rows whose answer the kill cut off may be there too.
    const std::vector<std::string> stored = firstColumn(rows("SELECT action FROM stats ORDER BY action"));
    EXPECT_TRUE(std::includes(stored.begin(), stored.end(), ok.begin(), ok.end()))
        << ok.size() << " answered 200, " << stored.size() << " rows";
}

TEST_P(UpdateServerStore, ASchemaNewerThanTheServerIsRefused)
{
    execute("CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);"
            " INSERT INTO schema_version VALUES (99, '2030-01-01T00:00:00.000Z')");
    const testing_support::ProgramRun run = testing_support::runProgram(
        {KeelsonUpdateServerProcess::program, "--publish", publish.path().string(), "--db", database()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.err, HasSubstr("the database is at schema version 99, newer than this server's"));
    EXPECT_THAT(run.out, Not(HasSubstr("listening on")));
}

class UpdateServerSqliteStore : public testing::Test, protected StoreTest {
protected:
    UpdateServerSqliteStore() : StoreTest(Engine::sqlite) {}
};

// The tables as servers without schema versions made them.
const char* const versionOneSchema = R"(
CREATE TABLE stats (id INTEGER PRIMARY KEY, received_at TEXT NOT NULL, device_id TEXT, app_id TEXT, action TEXT,
    version_name TEXT, old_version_name TEXT, version_build TEXT, plugin_version TEXT, custom_id TEXT, is_prod INTEGER,
    is_emulator INTEGER, platform TEXT);
CREATE TABLE channel_devices (device_id TEXT NOT NULL, app_id TEXT NOT NULL, channel TEXT NOT NULL,
    updated_at TEXT NOT NULL, PRIMARY KEY (device_id, app_id));
INSERT INTO stats (received_at, device_id, app_id, action, is_prod) VALUES
    ('2026-01-02T03:04:05.678Z', 'device-1', 'com.example.tide', 'set', 1),
    ('2026-01-02T03:04:06.000Z', 'device-2', 'com.example.tide', 'download_complete', 0);
INSERT INTO channel_devices VALUES ('device-1', 'com.example.tide', 'beta', '2026-01-02T03:04:05.678Z');
)";

TEST_F(UpdateServerSqliteStore, AVersionOneFileMigratesInPlaceKeepingItsRows)
{
    execute(versionOneSchema);
    std::ofstream(publish.path() / "channels.json") << R"({"default": "production", "channels": [
        {"id": "production", "version": "builtin"}, {"id": "beta", "allow_self_set": true, "version": "builtin"}]})";
    auto server = startInstance();

    EXPECT_EQ(rows("SELECT version FROM schema_version ORDER BY version"), (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'stats_by_app_time'"),
              (Rows{{"stats_by_app_time"}}));
    EXPECT_EQ(request(server->port(), "POST", "/stats", fullRecord("after")).status, 200);
    EXPECT_EQ(rows("SELECT id, received_at, device_id, action, is_prod FROM stats ORDER BY id"),
              (Rows{{"1", "2026-01-02T03:04:05.678Z", "device-1", "set", "1"},
                    {"2", "2026-01-02T03:04:06.000Z", "device-2", "download_complete", "0"},
                    {"3", rows("SELECT received_at FROM stats WHERE id = 3").at(0).at(0), "device-1", "after", "0"}}));
    // The device's old choice still decides.
    EXPECT_EQ(
        request(server->port(), "PUT", "/channel_self", R"({"app_id": ")" + appId + R"(", "device_id": "device-1"})")
            .body,
        R"({"channel":"beta","status":"self","allowSet":true})");

    // A second start finds the schema current and changes nothing.
    server.reset();
    server = startInstance();
    EXPECT_EQ(rows("SELECT version FROM schema_version ORDER BY version"), (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM stats"), (Rows{{"3"}}));
}

class UpdateServerPostgresStore : public testing::Test, protected StoreTest {
protected:
    UpdateServerPostgresStore() : StoreTest(Engine::postgres) {}

    std::vector<std::string> serverWords(const std::string& databaseUrl, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> words{KeelsonUpdateServerProcess::program, "--publish", publish.path().string(),
                                       "--db", databaseUrl};
        words.insert(words.end(), options.begin(), options.end());
        return words;
    }
};

TEST_F(UpdateServerPostgresStore, InstancesStartingAtOnceOnAnEmptyDatabaseMakeOneSchema)
{
    std::vector<std::unique_ptr<testing_support::KillableChild>> instances;
    for (int instance = 0; instance < 4; ++instance)
        instances.push_back(std::make_unique<testing_support::KillableChild>(serverWords(database(), {"--port", "0"})));
    for (auto& instance : instances) {
        ASSERT_TRUE(instance->waitForLine("listening on", patience)) << instance->output();
        std::smatch port;
        const std::string output = instance->output();
        ASSERT_TRUE(std::regex_search(output, port, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)")));
        EXPECT_EQ(request(std::stoi(port[1].str()), "POST", "/stats", fullRecord("started")).status, 200);
    }
    EXPECT_EQ(rows("SELECT version FROM schema_version ORDER BY version"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM stats"), (Rows{{"4"}}));
}

TEST_F(UpdateServerPostgresStore, TheRateLimitHoldsAcrossInstances)
{
    auto first = startInstance({"--rate-limit", "3"});
    auto second = startInstance({"--rate-limit", "3"});
    // The limit counts per minute of the database's clock: a run that crossed into
    // the next minute is run again with another device (two crossings are a minute
    // apart, far longer than a run).
    const std::string minuteNow = "SELECT floor(extract(epoch FROM clock_timestamp()) / 60)::bigint";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string device = "device-limited-" + std::to_string(run);
        const Rows minute = rows(minuteNow);
        std::vector<int> statuses;
        for (int call = 0; call < 6; ++call)
            statuses.push_back(
                request((call % 2 == 0 ? first : second)->port(), "POST", "/stats", fullRecord("call", device)).status);
        if (rows(minuteNow) != minute)
            continue;
        EXPECT_THAT(statuses, testing::ElementsAre(200, 200, 200, 429, 429, 429));
        EXPECT_EQ(rows("SELECT count FROM rate_windows WHERE client_key = 'device " + device + "'"), (Rows{{"3"}}));
        return;
    }
    ADD_FAILURE() << "every run crossed a minute";
}

TEST_F(UpdateServerPostgresStore, ThePasswordOfTheDatabaseUrlIsNeverPrintedOrLogged)
{
    const std::string password = "pw-7f3c9a";
    const std::string name = database().substr(database().rfind('/') + 1);
    const std::string withPassword = "postgresql://postgres:" + password +
        "@127.0.0.1:" + std::to_string(PostgresServer::shared().port()) + "/" + name;
    {
        // Trust authentication takes any password: the server runs and logs.
        KeelsonUpdateServerProcess server({"--publish", publish.path().string(), "--db-url", withPassword});
        EXPECT_EQ(request(server.port(), "POST", "/stats", fullRecord("set")).status, 200);
        EXPECT_EQ(server.stop(SIGTERM), 0);
        EXPECT_THAT(server.output(), HasSubstr("using the PostgreSQL database " + name + " on 127.0.0.1:"));
        EXPECT_THAT(server.output(), Not(HasSubstr(password)));
    }
    testing_support::RefusingPort refusing;
    const testing_support::ProgramRun failed = testing_support::runProgram(serverWords(
        "postgresql://postgres:" + password + "@127.0.0.1:" + std::to_string(refusing.port()) + "/" + name));
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_THAT(failed.err,
                HasSubstr("cannot connect to the PostgreSQL database " + name +
                          " on 127.0.0.1:" + std::to_string(refusing.port())));
    EXPECT_THAT(failed.out + failed.err, Not(HasSubstr(password)));
}

} // namespace
