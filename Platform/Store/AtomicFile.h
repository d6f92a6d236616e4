#pragma once

// Whole-file replacement that a crash cannot tear. The contents go to a temporary file
// in the target's folder, which is flushed to disk and renamed over the target; the
// folder is flushed after, so the rename itself survives a power cut. A reader sees
// the old file or the new one, never a mix.
//
// Failures are Error{"platform.file", errno, "<what> <path>: <reason>"}.

#include "Platform/Base/Error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

enum class FileAccess {
    standard, // 0666 less the process umask
    ownerOnly, // exactly 0600, for secrets
};

// Empty on success. The target's folder must exist.
std::optional<Error> writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                         FileAccess access = FileAccess::standard);

// Deletes the temporary files that interrupted writes of `file` left in its folder.
// Only for when no other writer of that file can be running, such as at start-up.
void removeAtomicWriteLeftovers(const std::filesystem::path& file);

} // namespace platform
