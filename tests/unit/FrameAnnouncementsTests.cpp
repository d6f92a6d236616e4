// Which frame a navigation is for, from what the page's frames announced: which
// announcement covers which decision, the oldest first, what a decision forgets,
// and redirects by the destination their request names.

#include "Platform/Web/FrameAnnouncements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace platform;
using Kind = FrameAnnouncements::Kind;

namespace {

// Base address for both announcements and decisions; the cases append a path, query or fragment to
// vary one part at a time.
const std::string page = "https://pay.example.com/checkout";

// One call of add() as table data. The frame defaults to subFrame, so a case names it only where
// the main frame announced.
struct Announced {
    Kind kind;
    std::string url;
    TargetFrame frame = TargetFrame::subFrame;
};

// Each row feeds its announcements to a new object in order, then makes one decision. The expected
// frame comes from an announcement whose address and kind both fit; without such a one the answer
// is nullopt.
TEST(FrameAnnouncements, ADecisionTakesTheOldestAnnouncementThatCoversIt)
{
    struct Case {
        const char* name;
        std::vector<Announced> announced;
        std::string url;
        NavigationType type;
        // Empty means that no announcement covers the decision, which differs from an answer of
        // mainFrame.
        std::optional<TargetFrame> expected;
    };
    // The rows pair kinds with navigation types. Kind::navigation covers both other and
    // formSubmitted, frameLoad covers other but not linkActivated, and link covers linkActivated
    // but not other. Only a form ignores the query: an action ending in ?old=1 covers a decision
    // for ?card=4, while for a navigation a longer path is already another address.
    const std::vector<Case> cases = {
        {"nothing announced", {}, page, NavigationType::other, std::nullopt},
        {"a frame's script set its location",
         {{Kind::navigation, page}},
         page,
         NavigationType::other,
         TargetFrame::subFrame},
        {"a frame posted a form",
         {{Kind::navigation, page}},
         page,
         NavigationType::formSubmitted,
         TargetFrame::subFrame},
        {"the main frame's script",
         {{Kind::navigation, page, TargetFrame::mainFrame}},
         page,
         NavigationType::other,
         TargetFrame::mainFrame},
        {"a navigation of another address",
         {{Kind::navigation, page + "/other"}},
         page,
         NavigationType::other,
         std::nullopt},
        {"the fragment is not looked at",
         {{Kind::navigation, page + "#a"}},
         page + "#b",
         NavigationType::other,
         TargetFrame::subFrame},
        {"a frame element's load", {{Kind::frameLoad, page}}, page, NavigationType::other, TargetFrame::subFrame},
        {"a frame element's load is no link",
         {{Kind::frameLoad, page}},
         page,
         NavigationType::linkActivated,
         std::nullopt},
        {"a link aimed at a frame", {{Kind::link, page}}, page, NavigationType::linkActivated, TargetFrame::subFrame},
        {"a link is no script's navigation", {{Kind::link, page}}, page, NavigationType::other, std::nullopt},
        {"a form's fields replace its action's query",
         {{Kind::form, page + "?old=1"}},
         page + "?card=4",
         NavigationType::formSubmitted,
         TargetFrame::subFrame},
        {"a form sent again", {{Kind::form, page}}, page, NavigationType::formResubmitted, TargetFrame::subFrame},
        {"a form is no link", {{Kind::form, page}}, page, NavigationType::linkActivated, std::nullopt},
        // A frame's click it kept from navigating, then the top page sent there: the
        // engine's check of the main frame's load catches what the first claims.
        {"the oldest first",
         {{Kind::link, page}, {Kind::navigation, page, TargetFrame::mainFrame}},
         page,
         NavigationType::linkActivated,
         TargetFrame::subFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, since announcements left from one row could answer the next.
        FrameAnnouncements announcements;
        for (const auto& a : c.announced)
            announcements.add(a.kind, a.url, a.frame);
        // received() is read after all the adds, so the whole list counts as announced before the
        // decision.
        EXPECT_EQ(announcements.take(c.url, c.type, announcements.received()), c.expected);
    }
}

// Three announcements and a mark set after the second show where forgetting stops: what is older
// than the served announcement goes, what came after the mark stays.
TEST(FrameAnnouncements, ADecisionForgetsWhatCameBeforeItAndKeepsWhatCameDuringItsWait)
{
    FrameAnnouncements announcements;
    // A navigation the page cancelled, then one that goes ahead.
    announcements.add(Kind::navigation, page + "/cancelled", TargetFrame::subFrame);
    announcements.add(Kind::navigation, page, TargetFrame::subFrame);
    // The mark is read before the third add() but used after it, as by a decision that waited
    // meanwhile. Reading it at the take() call would count the inserted frame among the earlier
    // announcements.
    auto beforeFirst = announcements.received();
    // A frame inserted in the same task: its announcement comes after the decision.
    announcements.add(Kind::frameLoad, page + "/inserted", TargetFrame::subFrame);

    // Serves the second announcement and passes over the older cancelled one, whose address
    // differs.
    EXPECT_EQ(announcements.take(page, NavigationType::other, beforeFirst), TargetFrame::subFrame);
    // Still answered, so the first take() left alone what was added after its mark.
    EXPECT_EQ(announcements.take(page + "/inserted", NavigationType::other, announcements.received()),
              TargetFrame::subFrame);
    // No decision ever asked for this address, yet its announcement is gone: it was older than one
    // that was served.
    EXPECT_EQ(announcements.take(page + "/cancelled", NavigationType::other, announcements.received()), std::nullopt);
    EXPECT_EQ(announcements.take(page, NavigationType::other, announcements.received()), std::nullopt)
        << "each announcement serves one decision";
}

// A named destination outranks the loading state: document means the main frame even when it is
// not loading, and iframe means a subframe even when it is. Only a missing destination falls back
// on mainFrameProvisional.
TEST(FrameAnnouncements, ARedirectIsTheFrameItsRequestNamesAndWithoutOneTheMainFramesWhileItLoads)
{
    struct Case {
        // Empty when the request names no destination.
        std::optional<std::string> destination;
        bool mainFrameProvisional;
        TargetFrame expected;
    };
    const std::vector<Case> cases = {
        {"document", false, TargetFrame::mainFrame},  {"iframe", true, TargetFrame::subFrame},
        {"frame", true, TargetFrame::subFrame},       {"iframe", false, TargetFrame::subFrame},
        {std::nullopt, true, TargetFrame::mainFrame}, {std::nullopt, false, TargetFrame::subFrame},
    };
    for (const auto& c : cases) {
        // Names the row by both inputs, because the same destination occurs with either loading
        // state.
        SCOPED_TRACE(c.destination.value_or("no header") + (c.mainFrameProvisional ? ", main loading" : ""));
        EXPECT_EQ(redirectTarget(c.destination, c.mainFrameProvisional), c.expected);
    }
}

} // namespace
