#pragma once

// The one way a command fails: a one-line message and the exit status it ends the
// program with. main() prints the message on standard error.

#include <stdexcept>
#include <string>

namespace bundletool {

enum class ExitStatus : int {
    ok = 0,
    verificationFailed = 1,
    usage = 2, // the command line itself is wrong
    inputOutput = 3, // a file or folder is missing, unreadable, unwritable or already there
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

[[noreturn]] inline void usageError(const std::string& message) { throw ToolError(ExitStatus::usage, message); }

[[noreturn]] inline void inputOutputError(const std::string& message)
{
    throw ToolError(ExitStatus::inputOutput, message);
}

} // namespace bundletool
