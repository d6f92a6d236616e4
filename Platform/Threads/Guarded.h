#pragma once

// A value and the mutex that guards it, reachable only while the mutex is held:
//
//     platform::Guarded<Settings> settings_;
//     settings_.lock()->channel = "beta";        // one statement under the lock
//     { auto s = settings_.lock(); ... }         // several, under one lock
//
// The accessor holds the lock for as long as it lives; only copies taken through it
// may outlive it. The mutex is not recursive: two accessors of one Guarded alive in
// one thread (two lock() calls in one expression, say) deadlock. A range-for over
// *x.lock() runs its body unlocked: the accessor dies before the loop starts, so
// name it first. Clang's analysis checks that nothing in here reaches the value
// without the mutex.

#include "Platform/Threads/ThreadSafetyAnnotations.h"

#include <mutex>
#include <utility>

namespace platform {

// std::mutex as a capability clang's analysis can follow.
class APP_CAPABILITY("mutex") Mutex {
public:
    void lock() APP_ACQUIRE() { mutex_.lock(); }
    void unlock() APP_RELEASE() { mutex_.unlock(); }
    bool try_lock() APP_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

template <typename T>
class Guarded {
public:
    template <typename Value>
    class Accessor {
    public:
        Accessor(const Accessor&) = delete;
        Accessor& operator=(const Accessor&) = delete;

        Value* operator->() const { return &value_; }
        Value& operator*() const { return value_; }

    private:
        friend Guarded;
        Accessor(Mutex& mutex, Value& value) : lock_(mutex), value_(value) {}

        std::unique_lock<Mutex> lock_;
        Value& value_;
    };

    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...)
    {
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The accessor takes the lock before anything reaches the value; clang cannot
    // follow a lock held by a returned object, hence no analysis here.
    Accessor<T> lock() APP_NO_THREAD_SAFETY_ANALYSIS { return {mutex_, value_}; }
    Accessor<const T> lock() const APP_NO_THREAD_SAFETY_ANALYSIS { return {mutex_, value_}; }

private:
    mutable Mutex mutex_;
    T value_ APP_GUARDED_BY(mutex_);
};

} // namespace platform
