#pragma once

// A blocking call made on a worker thread while the test's main thread pumps the
// main loop, for updater operations that wait for answers handled on main.

#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace testing_support {

template <typename Result>
class OffMainCall {
public:
    explicit OffMainCall(std::function<Result()> call)
        : worker_([this, call = std::move(call)] {
              try {
                  result_ = call();
              } catch (...) {
                  failure_ = std::current_exception();
              }
              done_ = true;
          })
    {
    }
    ~OffMainCall()
    {
        if (worker_.joinable())
            worker_.join();
    }

    // Pumps the main loop until the call has returned or thrown.
    void finish()
    {
        ASSERT_TRUE(platform::MainLoop::runUntil([this] { return done_.load(); }, std::chrono::seconds(60)))
            << "the call did not return";
        worker_.join();
    }
    const std::optional<Result>& result() const { return result_; }
    // What the call threw, as this type; a call that returned, or threw something
    // else, fails the test.
    template <typename Failure>
    std::optional<Failure> failure() const
    {
        if (!failure_) {
            ADD_FAILURE() << "the call returned";
            return std::nullopt;
        }
        try {
            std::rethrow_exception(failure_);
        } catch (const Failure& failure) {
            return failure;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "threw another failure: " << other.what();
        }
        return std::nullopt;
    }

private:
    std::atomic<bool> done_ = false;
    std::optional<Result> result_;
    std::exception_ptr failure_;
    std::thread worker_;
};

} // namespace testing_support
