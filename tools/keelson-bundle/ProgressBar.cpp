/*
 * Draws the state of long work as one line on standard error, rewritten in place. Callers report
 * increments through advance, which adds them up and redraws only after the interval has passed;
 * the destructor draws the final state and ends the line. All drawing depends on a terminal check
 * made once in the constructor.
 */
#include "tools/keelson-bundle/ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace bundletool {

namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(250);
// Below this the rate says little and the time left nothing.
constexpr double settlingSeconds = 0.5;

std::string amount(double bytes)
{
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    // Decimal steps, stopping at the last unit: 1234567 is divided twice and gives "1.2 MB".
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string duration(double seconds)
{
    // Adding a half rounds to the nearest second. 3725.4 becomes 3725 and prints as "1 h 2 min";
    // from an hour on, the seconds are left out.
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    if (whole < 60)
        return std::to_string(whole) + " s";
    if (whole < 3600)
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

} // namespace

ProgressBar::ProgressBar(std::string label, std::uint64_t totalBytes, std::uint64_t totalFiles)
    : label_(std::move(label)), totalBytes_(totalBytes), totalFiles_(totalFiles), enabled_(::isatty(STDERR_FILENO) == 1)
{
    if (enabled_)
        draw();
}

ProgressBar::~ProgressBar()
{
    if (!enabled_)
        return;
    // Work that stopped early (an error) leaves the line where it was.
    if (finished())
        draw();
    std::fputc('\n', stderr);
}

void ProgressBar::advance(std::uint64_t bytes, std::uint64_t files)
{
    // Held at the total, so work that reports too much cannot pass 100% or make the remaining
    // amount in draw wrap around.
    bytes_ = std::min(totalBytes_, bytes_ + bytes);
    files_ = std::min(totalFiles_, files_ + files);
    // The finished state is left to the destructor, which would otherwise draw the same line
    // twice.
    if (enabled_ && Clock::now() - drawn_ >= redrawInterval && !finished())
        draw();
}

void ProgressBar::draw()
{
    drawn_ = Clock::now();
    const double seconds = std::chrono::duration<double>(drawn_ - start_).count();
    // The share of the bytes, or of the files when bytes are not counted.
    const bool byBytes = totalBytes_ > 0;
    const std::uint64_t done = byBytes ? bytes_ : files_;
    const std::uint64_t total = byBytes ? totalBytes_ : totalFiles_;
    // Integer division rounds down, so 199 of 200 shows 99% and 100% appears only when all is
    // done. With neither total counted it shows 100 instead of dividing by zero.
    std::string line = "\r" + label_ + " " + std::to_string(total > 0 ? done * 100 / total : 100) + "%:";
    if (byBytes)
        line += " " + amount(static_cast<double>(bytes_)) + " of " + amount(static_cast<double>(totalBytes_)) + ",";
    if (totalFiles_ > 0)
        line += " " + std::to_string(files_) + " of " + std::to_string(totalFiles_) + " files,";
    // Something must be done already, or the rate would be zero and the time left a division by
    // it.
    if (seconds >= settlingSeconds && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        line += byBytes ? " " + amount(rate) + "/s," : " " + std::to_string(static_cast<int>(rate)) + " files/s,";
        line += " " + duration(static_cast<double>(total - done) / rate) + " left";
    } else {
        // Removes the trailing comma, or the colon when no amounts follow it.
        line.pop_back();
    }
    // Clears what a longer line drawn before left at the end.
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace bundletool
