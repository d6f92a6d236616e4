#pragma once

// Enforces the "main thread only" rules the headers state. Active where NDEBUG is
// not defined or APP_CHECK_THREADS is (the sanitizer builds); elsewhere a check
// compiles to nothing. "Main thread" is Dispatch::isMainThread(): the thread whose
// GLib default context runs the main queue.
//
//     void Widget::show()
//     {
//         APP_ASSERT_MAIN_THREAD();
//         ...

#include "Platform/Threads/Dispatch.h"

#if defined(APP_CHECK_THREADS) || !defined(NDEBUG)
#define APP_ASSERT_MAIN_THREAD() ::platform::assertMainThread(__PRETTY_FUNCTION__)
#else
#define APP_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif

namespace platform {

// Aborts, naming the function, unless called on the main thread.
void assertMainThread(const char* function);

} // namespace platform
