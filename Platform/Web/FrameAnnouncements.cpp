/*
 * Pairs a navigation decision with the frame announced for it. add() appends under a rising
 * sequence number, so pending_ stays in arrival order and the search in take() meets the oldest
 * match first. The caller passes take() the received() count it noted when the decision came,
 * which sets how far old entries are dropped. redirectTarget() uses none of this state.
 */
#include "Platform/Web/FrameAnnouncements.h"

#include <algorithm>

namespace platform {

namespace {

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The fragment goes first, so a '?' behind a '#' does not count as a query: "a#b?c" gives "a".
std::string withoutQuery(const std::string& url)
{
    std::string base = withoutFragment(url);
    return base.substr(0, base.find('?'));
}

bool covers(FrameAnnouncements::Kind kind, const std::string& announced, const std::string& url, NavigationType type)
{
    using Kind = FrameAnnouncements::Kind;
    switch (kind) {
    case Kind::frameLoad:
        return type == NavigationType::other && withoutFragment(announced) == withoutFragment(url);
    case Kind::link:
        return type == NavigationType::linkActivated && withoutFragment(announced) == withoutFragment(url);
    case Kind::form:
        return (type == NavigationType::formSubmitted || type == NavigationType::formResubmitted) &&
            withoutQuery(announced) == withoutQuery(url);
    case Kind::navigation:
        return withoutFragment(announced) == withoutFragment(url);
    }
    return false;
}

} // namespace

void FrameAnnouncements::add(Kind kind, std::string url, TargetFrame frame)
{
    pending_.push_back({kind, std::move(url), frame, ++received_});
}

std::optional<TargetFrame> FrameAnnouncements::take(const std::string& url, NavigationType type,
                                                    std::uint64_t receivedBeforeDecision)
{
    auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Announcement& announcement) {
        return covers(announcement.kind, announcement.url, url, type);
    });
    std::optional<TargetFrame> frame;
    if (found != pending_.end()) {
        frame = found->frame;
        pending_.erase(found);
    }
    // Runs whether or not a match was found. With sequences 1, 2 and 3 and a decision that noted
    // 2, entries 1 and 2 go; 3 stays for a later decision unless this one took it.
    std::erase_if(pending_,
                  [&](const Announcement& announcement) { return announcement.sequence <= receivedBeforeDecision; });
    return frame;
}

TargetFrame redirectTarget(const std::optional<std::string>& fetchDestination, bool mainFrameProvisional)
{
    if (fetchDestination)
        return *fetchDestination == "document" ? TargetFrame::mainFrame : TargetFrame::subFrame;
    return mainFrameProvisional ? TargetFrame::mainFrame : TargetFrame::subFrame;
}

} // namespace platform
