/*
 * Turns an errno into the failure a page receives, with a stable code and a readable message.
 */
#include "Keelson/Plugins/Filesystem/FileFailure.h"

#include <cerrno>
#include <cstring>

namespace keelson {

namespace {

// The reference stays valid because the codes are global strings. An errno without a case of its
// own becomes ioError; the system's text in the message still tells them apart.
const std::string& codeOf(int error)
{
    switch (error) {
    case ENOENT:
        return FileFailureCode::notFound;
    case EEXIST:
        return FileFailureCode::exists;
    case ENOTEMPTY:
        return FileFailureCode::notEmpty;
    case EISDIR:
        return FileFailureCode::isDirectory;
    case ENOTDIR:
        return FileFailureCode::notDirectory;
    case ENAMETOOLONG:
    case EINVAL:
        return FileFailureCode::invalidPath;
    default:
        return FileFailureCode::ioError;
    }
}

} // namespace

FileFailure systemFailure(int error, const std::string& what, const std::string& path)
{
    return {codeOf(error), what + " \"" + path + "\": " + std::strerror(error)};
}

} // namespace keelson
