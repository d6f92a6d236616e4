#pragma once

// A program run to its end as a child process of the test: its exit status and
// what it wrote on standard output and error.

#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// `words` is the program's path and then its arguments; one that cannot start fails
// the test.
inline ProgramRun runProgram(std::vector<std::string> words)
{
    std::string failure;
    auto run = runChildProgram(std::move(words), failure);
    if (!run)
        ADD_FAILURE() << failure;
    return run.value_or(ProgramRun{});
}

} // namespace testing_support
