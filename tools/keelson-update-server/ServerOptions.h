#pragma once

// The command line of keelson-update-server.

#include "HaltRule.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace update_server {

struct ServerOptions {
    std::filesystem::path publishDir;
    std::filesystem::path database; // SQLite: publishDir/server.sqlite unless given
    std::string databaseUrl; // PostgreSQL (libpq URL) instead of SQLite when set; may hold a password
    std::string host = "127.0.0.1";
    int port = 8765; // 0: any free port
    std::string publicUrl; // empty: http://HOST:PORT once the port is known
    std::optional<std::string> appId; // when set, other apps are refused
    unsigned rateLimit = 60; // requests per device per minute; 0 = off
    std::size_t statsQueue = 10'000; // statistics waiting for the writer before 503
    std::size_t statsBatch = 1'000; // rows per transaction at most
    // Connections served at once. A statistic holds its worker until its batch
    // commits, so there are enough that update checks do not wait behind them.
    std::size_t workerThreads = 256;
    HaltRule haltRule; // when a version too many devices rolled back is halted
    std::filesystem::path adminTokenFile; // empty: no admin endpoints
};

struct HelpRequested {};

// The options, the help request, or the text of what is wrong with the arguments.
using ParsedOptions = std::variant<ServerOptions, HelpRequested, std::string>;

ParsedOptions parseOptions(const std::vector<std::string>& arguments);

std::string usageText();

} // namespace update_server
