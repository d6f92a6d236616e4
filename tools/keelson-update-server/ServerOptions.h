#pragma once

// The command line of keelson-update-server.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace update_server {

struct ServerOptions {
    std::filesystem::path publishDir;
    std::filesystem::path database; // publishDir/server.sqlite unless given
    std::string host = "127.0.0.1";
    int port = 8765; // 0: any free port
    std::string publicUrl; // empty: http://HOST:PORT once the port is known
    std::optional<std::string> appId; // when set, other apps are refused
    unsigned rateLimit = 60; // requests per device per minute; 0 = off
};

struct HelpRequested {};

// The options, the help request, or the text of what is wrong with the arguments.
using ParsedOptions = std::variant<ServerOptions, HelpRequested, std::string>;

ParsedOptions parseOptions(const std::vector<std::string>& arguments);

std::string usageText();

} // namespace update_server
