#pragma once

// A progress bar on standard error for long work ("Zipping [#####     ]  52%"),
// redrawn only when the percentage changes. When standard error is not a terminal
// (a script, a log file, a test) it draws nothing at all.

#include <cstdint>
#include <string>

namespace bundletool {

class ProgressBar {
public:
    ProgressBar(std::string label, std::uint64_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance(std::uint64_t amount);

private:
    void draw(int percent);

    std::string label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    int shown_ = -1;
    bool enabled_;
};

} // namespace bundletool
