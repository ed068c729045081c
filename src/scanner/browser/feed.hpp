#pragma once
// Bringing a freshly navigated Maps search page to the state in which its
// HTML is read: wait for the result feed (getting past a consent overlay),
// let the card count settle, and scroll the list four times.
//
// Thread-safety: each call works on its own page and keeps no state.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scanner/browser/page.hpp"
#include "scanner/browser/stop.hpp"

namespace korvessa::scanner::browser {

inline constexpr std::array<std::string_view, 4> kResultFeedSelectors = {
    "div[role='feed']",
    "div[role='main'] div[role='article']",
    ".section-result",
    "div.Nv2PK",
};

inline constexpr std::string_view kConsentErrorText =
    "Consent overlay could not be dismissed automatically at this location. Try running the scan again or "
    "from "
    "a different network.";

extern const std::string_view kCardCountScript;
extern const std::string_view kConsentDismissScript;
extern const std::string_view kScrollScript;
// Returns true while the page still shows "Reject all", "Accept all" or the
// consent host's name.
std::string consent_check_script(std::string_view consent_host);

struct FeedTimings {
    Millis first_wait{1500};
    Millis consent_pause{1500};
    Millis second_wait{2000};
    Millis selector_poll{150};
    Millis settle_limit{2000};
    Millis settle_interval{250};
    int scrolls = 4;
    Millis scroll_window{800};
    Millis scroll_poll{150};
    Millis final_pause{500};
};

// The index of the first selector that matches, passes 150 ms apart, or
// nothing once `limit` has passed after a pass without a match.
std::optional<std::size_t> wait_for_any_selector(PageOps& page, std::span<const std::string_view> selectors,
                                                 Millis limit, const FeedTimings& timings,
                                                 const StopCondition& stop);

// The card count, or nothing when the script's value is not a whole
// number of zero or more.
std::optional<std::uint64_t> count_result_cards(PageOps& page, const StopCondition& stop);

// Nothing to go on with, or the consent error text.
std::optional<std::string> wait_for_results_feed(PageOps& page, std::string_view consent_host,
                                                 const FeedTimings& timings, const StopCondition& stop);

// Never fails. Ends early only when `stop` is reached.
void settle_and_scroll_feed(PageOps& page, const FeedTimings& timings, const StopCondition& stop);

}  // namespace korvessa::scanner::browser
