#pragma once

// Why a file operation of the Filesystem plugin failed, as the page receives it:
// a message for people and a stable code for code.

#include "Keelson/Plugin/OptionChecks.h"
#include "Platform/Base/Result.h"

#include <string>

namespace keelson {

// The codes pages may rely on.
namespace FileFailureCode {
// The same as every plugin's option checks give.
inline const std::string& missingOption = missingOptionCode;
inline const std::string& invalidOption = invalidOptionCode;
inline const std::string unknownDirectory = "UNKNOWN_DIRECTORY";
// The path leaves its directory (through "..", a full path elsewhere or a
// symbolic link), or names the directory itself where that cannot be.
inline const std::string outsideDirectory = "OUTSIDE_DIRECTORY";
inline const std::string invalidPath = "INVALID_PATH";
inline const std::string notFound = "NOT_FOUND";
inline const std::string exists = "EXISTS";
inline const std::string notEmpty = "NOT_EMPTY";
inline const std::string isDirectory = "IS_A_DIRECTORY";
inline const std::string notDirectory = "NOT_A_DIRECTORY";
// Data that is not what its encoding says: bad base64, a file that is no UTF-8 text.
inline const std::string invalidData = "INVALID_DATA";
inline const std::string ioError = "IO_ERROR";
} // namespace FileFailureCode

struct FileFailure {
    std::string code;
    std::string message;
};

template <typename T>
using FileResult = platform::Result<T, FileFailure>;

inline platform::Unexpected<FileFailure> fileFailure(std::string code, std::string message)
{
    return platform::unexpected(FileFailure{std::move(code), std::move(message)});
}

// The failure of a system call on the path, named after its errno.
FileFailure systemFailure(int error, const std::string& what, const std::string& path);

} // namespace keelson
