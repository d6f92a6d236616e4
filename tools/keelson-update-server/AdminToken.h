#pragma once

// The operators' token that opens the admin endpoints. It comes from a file
// (--admin-token-file), never from the command line, where ps shows it to every
// user, and is never logged.

#include <filesystem>
#include <string>
#include <string_view>

namespace update_server {

// The file's text without the line end after it; throws std::runtime_error,
// naming the file and never its text, when the file cannot be read or holds a
// token of fewer than 16 characters or of more than one line.
std::string readAdminToken(const std::filesystem::path& file);

// The header is "Bearer <token>": compared through digests of both, so the time
// the comparison takes tells nothing of the token.
bool bearsAdminToken(std::string_view authorization, const std::string& token);

} // namespace update_server
