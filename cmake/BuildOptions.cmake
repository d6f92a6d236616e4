option(APP_BUILD_TESTS "Build the unit, integration, end-to-end and fuzz tests" ON)
option(APP_BUILD_BENCHMARKS "Build the benchmarks under tests/bench" ON)
option(APP_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(APP_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)

if(APP_SANITIZE_ADDRESS AND APP_SANITIZE_THREAD)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# The warnings and sanitizers of our own code, carried by one interface target that
# every library, program and test of the project links; third-party code keeps its own.
add_library(app_build_flags INTERFACE)
add_library(AppShell::BuildFlags ALIAS app_build_flags)

# Records are aggregates with default member initialisers; leaving a field to its
# default in a braced initialiser is the intended style, not a mistake.
target_compile_options(app_build_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Clang checks the locking that Platform/Threads/ThreadSafetyAnnotations.h declares.
target_compile_options(app_build_flags INTERFACE $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)

if(APP_SANITIZE_ADDRESS)
  # Every undefined behaviour stops the test, except the pointer-overflow check,
  # which stays recoverable so tests/sanitizers/ubsan.supp can silence one known
  # report inside a third-party header (the suppression applies only to
  # recoverable checks; halt_on_error in UBSAN_OPTIONS stops on the rest).
  target_compile_options(app_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -fsanitize-recover=pointer-overflow)
  target_link_options(app_build_flags INTERFACE -fsanitize=address,undefined)
endif()
# The sanitizer builds also check the main-thread rules (Platform/Threads/MainThreadCheck.h).
if(APP_SANITIZE_ADDRESS OR APP_SANITIZE_THREAD)
  target_compile_definitions(app_build_flags INTERFACE APP_CHECK_THREADS)
endif()
if(APP_SANITIZE_THREAD)
  target_compile_options(app_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(app_build_flags INTERFACE -fsanitize=thread)
endif()

# Fuzz build (clang only): every library is instrumented for coverage so libFuzzer
# sees into the parsers, not just into the fuzz entry points.
option(APP_BUILD_FUZZERS "Build the libFuzzer targets under tests/fuzz (clang)" OFF)
if(APP_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "APP_BUILD_FUZZERS needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  target_compile_options(app_build_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(app_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# The runtime options of the build's sanitizer, which ctest sets on every test. One
# variable only: a list would be split apart on its way through test discovery.
if(APP_SANITIZE_THREAD)
  set(APP_SANITIZER_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
else()
  set(APP_SANITIZER_ENVIRONMENT
    "UBSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/ubsan.supp:halt_on_error=1:print_stacktrace=1")
endif()
