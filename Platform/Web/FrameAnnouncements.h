#pragma once

// Which frame a navigation is for, where the engine's decision does not say: what
// the page's frames announced about their navigations, matched to the decisions
// the engine asks for. The announcing is the backend's (GTK: SubFrameNavigations);
// the matching is here. An announcement names a URL and the frame it is for:
//   - frameLoad: a frame element put into its document or given a new source
//     (only other-type navigations come of it);
//   - link, form: a link clicked or a form submitted, aimed at a frame (only
//     link or form navigations come of them; a form's action loses its query to
//     the submitted fields);
//   - navigation: any navigation of the frame whose document announced it.
// A decision waits until every announcement made before it has arrived, then
// takes the oldest that covers it.

#include "Platform/Web/WebViewNavigation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class FrameAnnouncements {
public:
    enum class Kind { frameLoad, link, form, navigation };

    void add(Kind kind, std::string url, TargetFrame frame);
    // How many announcements have come so far: a decision notes it when it comes.
    std::uint64_t received() const { return received_; }

    // The frame of the oldest announcement covering the navigation, which is used
    // up; nullopt when none covers it. Then forgets every announcement that came
    // before the decision did: those belonged to decisions answered already, or led
    // nowhere (a navigation the page cancelled).
    std::optional<TargetFrame> take(const std::string& url, NavigationType type, std::uint64_t receivedBeforeDecision);

private:
    struct Announcement {
        Kind kind;
        std::string url;
        TargetFrame frame;
        std::uint64_t sequence;
    };
    std::vector<Announcement> pending_;
    std::uint64_t received_ = 0;
};

// The frame of a redirect. Its request names what it fetches ("Sec-Fetch-Dest"):
// "document" is the main frame's page, anything else ("iframe", "frame", "object",
// "embed") a page inside the page. Without the header, the main frame redirects
// only while its own load is provisional.
TargetFrame redirectTarget(const std::optional<std::string>& fetchDestination, bool mainFrameProvisional);

} // namespace platform
