/*
 * Routes the lock annotations through APP_THREAD_ANNOTATION, so a single compiler test decides
 * whether they become attributes or vanish from the source; they inform clang's compile-time
 * analysis and change nothing at run time.
 */
#pragma once

// Clang's thread-safety attributes (-Wthread-safety); other compilers see nothing.

#if defined(__clang__)
#define APP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define APP_THREAD_ANNOTATION(x)
#endif

#define APP_CAPABILITY(name) APP_THREAD_ANNOTATION(capability(name))
#define APP_GUARDED_BY(mutex) APP_THREAD_ANNOTATION(guarded_by(mutex))
#define APP_ACQUIRE(...) APP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define APP_RELEASE(...) APP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define APP_TRY_ACQUIRE(...) APP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define APP_NO_THREAD_SAFETY_ANALYSIS APP_THREAD_ANNOTATION(no_thread_safety_analysis)
