#pragma once

// What reaches standard output (file descriptor 1, where KELLog writes) while a test
// acts, from any thread. One capture at a time.

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testing_support {

// Everything printed while `action` runs.
inline std::string printedBy(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// A capture that runs from construction until take() (or the end of the scope).
class CapturedStdout {
public:
    CapturedStdout() { testing::internal::CaptureStdout(); }
    ~CapturedStdout()
    {
        if (!taken_)
            testing::internal::GetCapturedStdout();
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    std::string take()
    {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

} // namespace testing_support
