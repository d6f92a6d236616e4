#include "tools/keelson-bundle/ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace bundletool {

namespace {

constexpr int barWidth = 30;

} // namespace

ProgressBar::ProgressBar(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(::isatty(STDERR_FILENO) == 1)
{
    if (enabled_)
        draw(0);
}

ProgressBar::~ProgressBar()
{
    if (!enabled_)
        return;
    // Work that stopped early (an error) leaves the bar where it was.
    if (done_ == total_)
        draw(100);
    std::fputc('\n', stderr);
}

void ProgressBar::advance(std::uint64_t amount)
{
    done_ = std::min(total_, done_ + amount);
    if (enabled_ && total_ > 0)
        draw(static_cast<int>(done_ * 100 / total_));
}

void ProgressBar::draw(int percent)
{
    if (percent == shown_)
        return;
    shown_ = percent;
    const int filled = percent * barWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(barWidth - filled, ' ').c_str(), percent);
    std::fflush(stderr);
}

} // namespace bundletool
