#pragma once

// The server's SQLite database: the statistics devices send ("stats") and the
// channel each device chose for itself ("channel_devices"). One connection, one
// statement at a time; every value goes in as a bound parameter.

#include "DeviceRecord.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace update_server {

class ServerStore {
public:
    // Opens or creates the database and its tables; throws std::runtime_error.
    explicit ServerStore(const std::filesystem::path& file);
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // Each throws std::runtime_error when the database refuses.
    void addStatistic(const DeviceRecord& record);
    std::optional<std::string> deviceChannel(const std::string& deviceId, const std::string& appId);
    void setDeviceChannel(const std::string& deviceId, const std::string& appId, const std::string& channel);
    void removeDeviceChannel(const std::string& deviceId, const std::string& appId);

private:
    std::mutex mutex_;
    sqlite3* database_ = nullptr;
};

} // namespace update_server
