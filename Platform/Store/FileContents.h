#pragma once

// Reading a whole file, and putting aside one that cannot be read as what it
// should hold (a torn or foreign store), so its bytes stay for a person to look at.
//
// Failures are Error{"platform.file", errno, "<what> <path>: <reason>"}.

#include "Platform/Base/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

Result<std::string> readWholeFile(const std::filesystem::path& file);

// Renames the file to "<file>.corrupt-<UTC time, e.g. 20250102T030405.678Z>" and
// returns the new path.
Result<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file);

} // namespace platform
