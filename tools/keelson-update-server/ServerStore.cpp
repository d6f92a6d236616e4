#include "ServerStore.h"

#include "Platform/Text/Iso8601.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <variant>
#include <vector>

namespace update_server {

namespace {

const char* const schema = R"(
CREATE TABLE IF NOT EXISTS stats (
    id INTEGER PRIMARY KEY,
    received_at TEXT NOT NULL,
    device_id TEXT,
    app_id TEXT,
    action TEXT,
    version_name TEXT,
    old_version_name TEXT,
    version_build TEXT,
    plugin_version TEXT,
    custom_id TEXT,
    is_prod INTEGER,
    is_emulator INTEGER,
    platform TEXT
);
CREATE TABLE IF NOT EXISTS channel_devices (
    device_id TEXT NOT NULL,
    app_id TEXT NOT NULL,
    channel TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (device_id, app_id)
);
)";

// ISO 8601 in UTC with milliseconds: "2026-12-21T06:30:00.123Z".
std::string utcNow() { return platform::Iso8601::formatWithFractionalSeconds(std::chrono::system_clock::now()); }

using Parameter = std::variant<std::nullptr_t, std::string, bool>;

template <typename T>
Parameter optional(const std::optional<T>& value)
{
    if (value)
        return *value;
    return nullptr;
}

// One prepared statement with its parameters bound, finalized on every path.
class Statement {
public:
    Statement(sqlite3* database, const char* sql, const std::vector<Parameter>& parameters) : database_(database)
    {
        if (sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr) != SQLITE_OK)
            fail("prepare");
        int index = 1;
        for (const Parameter& parameter : parameters) {
            int status = SQLITE_OK;
            if (const auto* text = std::get_if<std::string>(&parameter))
                status = sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()),
                                           SQLITE_TRANSIENT);
            else if (const auto* flag = std::get_if<bool>(&parameter))
                status = sqlite3_bind_int(statement_, index, *flag ? 1 : 0);
            else
                status = sqlite3_bind_null(statement_, index);
            if (status != SQLITE_OK)
                fail("bind");
            ++index;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True while a row is there to read.
    bool step()
    {
        int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW)
            return true;
        if (status != SQLITE_DONE)
            fail("step");
        return false;
    }

    std::string text(int column) const
    {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    [[noreturn]] void fail(const char* what) const
    {
        throw std::runtime_error(std::string("database ") + what + ": " + sqlite3_errmsg(database_));
    }

    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

} // namespace

ServerStore::ServerStore(const std::filesystem::path& file)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(file.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
        std::string reason = database_ ? sqlite3_errmsg(database_) : "out of memory";
        sqlite3_close(database_);
        throw std::runtime_error("cannot open the database " + file.string() + ": " + reason);
    }
    // Readers (sqlite3 on the same file) may hold the database for a moment.
    sqlite3_busy_timeout(database_, 5000);
    char* failure = nullptr;
    if (sqlite3_exec(database_, schema, nullptr, nullptr, &failure) != SQLITE_OK) {
        std::string reason = failure ? failure : "unknown error";
        sqlite3_free(failure);
        sqlite3_close(database_);
        throw std::runtime_error("cannot create the tables in " + file.string() + ": " + reason);
    }
}

ServerStore::~ServerStore() { sqlite3_close(database_); }

void ServerStore::addStatistic(const DeviceRecord& record)
{
    std::lock_guard lock(mutex_);
    Statement insert(database_,
                     "INSERT INTO stats (received_at, device_id, app_id, action, version_name, old_version_name,"
                     " version_build, plugin_version, custom_id, is_prod, is_emulator, platform)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {utcNow(), optional(record.deviceId), optional(record.appId), optional(record.action),
                      optional(record.versionName), optional(record.oldVersionName), optional(record.versionBuild),
                      optional(record.pluginVersion), optional(record.customId), optional(record.isProd),
                      optional(record.isEmulator), optional(record.platform)});
    insert.step();
}

std::optional<std::string> ServerStore::deviceChannel(const std::string& deviceId, const std::string& appId)
{
    std::lock_guard lock(mutex_);
    Statement select(database_, "SELECT channel FROM channel_devices WHERE device_id = ? AND app_id = ?",
                     {deviceId, appId});
    if (!select.step())
        return std::nullopt;
    return select.text(0);
}

void ServerStore::setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel)
{
    std::lock_guard lock(mutex_);
    Statement upsert(database_,
                     "INSERT INTO channel_devices (device_id, app_id, channel, updated_at) VALUES (?, ?, ?, ?)"
                     " ON CONFLICT (device_id, app_id) DO UPDATE SET channel = excluded.channel,"
                     " updated_at = excluded.updated_at",
                     {deviceId, appId, channel, utcNow()});
    upsert.step();
}

void ServerStore::removeDeviceChannel(const std::string& deviceId, const std::string& appId)
{
    std::lock_guard lock(mutex_);
    Statement remove(database_, "DELETE FROM channel_devices WHERE device_id = ? AND app_id = ?", {deviceId, appId});
    remove.step();
}

} // namespace update_server
