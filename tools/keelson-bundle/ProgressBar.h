#pragma once

// The progress of long work on standard error, one line rewritten in place at most
// four times a second:
//   "Zipping 52%: 104.0 MB of 200.0 MB, 812 of 1530 files, 48.2 MB/s, 2 s left"
// (the bytes or the files left out when the work does not count them). When
// standard error is not a terminal (a script, a log file, a test) it draws nothing.

#include <chrono>
#include <cstdint>
#include <string>

namespace bundletool {

class ProgressBar {
public:
    // A total of 0 bytes or files: the work does not count them.
    ProgressBar(std::string label, std::uint64_t totalBytes, std::uint64_t totalFiles = 0);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance(std::uint64_t bytes, std::uint64_t files = 0);

private:
    void draw();
    bool finished() const { return bytes_ == totalBytes_ && files_ == totalFiles_; }

    using Clock = std::chrono::steady_clock;
    std::string label_;
    std::uint64_t totalBytes_;
    std::uint64_t totalFiles_;
    std::uint64_t bytes_ = 0;
    std::uint64_t files_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_;
    bool enabled_;
};

} // namespace bundletool
