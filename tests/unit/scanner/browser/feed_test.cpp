/*
 * Checks finding the results feed, getting past a consent overlay, counting cards and scrolling,
 * all in simulated time. wait_for_results_feed polls a list of selectors, runs the dismiss script
 * if none matches, waits again and at last asks a check script whether the overlay is still up.
 * settle_and_scroll_feed polls card counts until two agree or time runs out, then scrolls. Clock,
 * page and captured lines are shared within a test, so times and call counts add up across calls,
 * and the expected numbers follow from the defaults in FeedTimings.
 */
#include "scanner/browser/feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.hpp"

namespace korvessa::scanner::browser {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::LineCapture;
using testing::ScriptedPage;

struct FeedFixture : ::testing::Test {
    FakeClock clock;
    // Built from clock, so clock must stay declared above it. With no cancel function and no
    // deadline, a wait ends by its own limit.
    StopCondition stop{nullptr, std::nullopt, clock};
    ScriptedPage page;
    FeedTimings timings;
    LineCapture lines;
};

TEST_F(FeedFixture, FeedShownAtOnceIsReportedWithoutSleepOrConsentScript) {
    page.has_selector = [](std::string_view s) { return s == "div[role='feed']"; };
    // The result is an optional error text, so nullopt means success.
    EXPECT_EQ(wait_for_results_feed(page, "consent.example", timings, stop), std::nullopt);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(page.evaluated.empty());
    EXPECT_EQ(lines.lines(), std::vector<std::string>{"Found results feed with selector: div[role='feed']"});
}

TEST_F(FeedFixture, FirstMatchingSelectorInListOrderIsReported) {
    // The list order of the selectors decides, while present is merely searched for membership.
    // div.Nv2PK alone gives 3; next to .section-result, which sits at 2, it loses.
    struct Case {
        std::vector<std::string_view> present;
        std::size_t index;
    } cases[] = {
        {{"div.Nv2PK"}, 3},
        {{".section-result", "div.Nv2PK"}, 2},
        {{"div[role='main'] div[role='article']", "div[role='feed']"}, 0},
    };
    for (const auto& c : cases) {
        // Holds c by reference, so it is good for this round alone and is replaced at the start of
        // the next.
        page.has_selector = [&](std::string_view s) {
            return std::find(c.present.begin(), c.present.end(), s) != c.present.end();
        };
        auto found = wait_for_any_selector(page, kResultFeedSelectors, Millis{1500}, timings, stop);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.index);
    }
}

TEST_F(FeedFixture, SelectorWaitPassesEvery150msUntilItsLimit) {
    auto found = wait_for_any_selector(page, kResultFeedSelectors, Millis{1500}, timings, stop);
    EXPECT_FALSE(found.has_value());
    // Passes at 0, 150, ..., 1500 ms: eleven passes of four lookups, ten sleeps.
    EXPECT_EQ(page.lookups.size(), 44u);
    // The pass at exactly 1500 ms still runs, and no sleep follows it, hence one sleep fewer than
    // passes.
    EXPECT_EQ(clock.sleeps.size(), 10u);
    EXPECT_EQ(clock.elapsed(), Millis{1500});
}

TEST_F(FeedFixture, ConsentClickPausesThenFindsTheFeed) {
    bool clicked = false;
    // No selector matches until the dismiss script has run, which forces the first wait to use its
    // whole limit.
    page.has_selector = [&](std::string_view s) { return clicked && s == "div[role='feed']"; };
    page.other_script = [&](std::string_view script) -> CdpResult<json> {
        if (script == kConsentDismissScript) {
            clicked = true;
            return json_result(json{{"type", "string"}, {"value", "Reject all"}});
        }
        return json_result(json::object());
    };
    EXPECT_EQ(wait_for_results_feed(page, "consent.example", timings, stop), std::nullopt);
    EXPECT_TRUE(lines.contains("Dismissed consent overlay by clicking: Reject all"));
    EXPECT_FALSE(lines.contains("Found results feed"));  // the second wait prints nothing
    // Polling sleeps are 150 ms long, so a single sleep of 1500 ms can only be the pause after the
    // click.
    EXPECT_NE(std::find(clock.sleeps.begin(), clock.sleeps.end(), Millis{1500}), clock.sleeps.end());
    // The second wait finds the feed on its first pass and adds no time, giving 3000 ms.
    EXPECT_EQ(clock.elapsed(), Millis{1500} + Millis{1500});  // first wait, then the pause
}

TEST_F(FeedFixture, OverlayThatStaysGivesTheConsentErrorOtherwiseAWarning) {
    // Only a boolean true counts as an overlay still showing. The text "true" and a failed
    // evaluation both lead to the warning.
    struct Case {
        const char* name;
        CdpResult<json> check;
        bool consent_error;
    } cases[] = {
        {"true", json_result(json{{"type", "boolean"}, {"value", true}}), true},
        {"false", json_result(json{{"type", "boolean"}, {"value", false}}), false},
        {"text", json_result(json{{"type", "string"}, {"value", "true"}}), false},
        {"error", CdpError{CdpErrorKind::protocol, "JS threw"}, false},
    };
    for (const auto& c : cases) {
        // Takes the lines over from the fixture's capture for this round, so each case sees its
        // own output.
        LineCapture local;
        page.other_script = [&](std::string_view script) -> CdpResult<json> {
            if (script == kConsentDismissScript) return json_result(json{{"type", "string"}, {"value", ""}});
            return c.check;
        };
        auto outcome = wait_for_results_feed(page, "consent.example", timings, stop);
        // The consent error is returned without printing anything. A missing feed by itself is no
        // error: it prints a warning and returns nullopt.
        if (c.consent_error) {
            EXPECT_EQ(outcome, std::string(kConsentErrorText)) << c.name;
            EXPECT_TRUE(local.lines().empty()) << c.name;
        } else {
            EXPECT_EQ(outcome, std::nullopt) << c.name;
            EXPECT_EQ(local.lines(), std::vector<std::string>{"Warning: Could not find results feed element"})
                << c.name;
        }
    }
}

TEST(ConsentCheckScript, LooksForTheConsentHostOnlyWhenThereIsOne) {
    const std::string with_host = consent_check_script("consent.example.org");
    EXPECT_NE(with_host.find("\"consent.example.org\""), std::string::npos);
    // A host with quotes stays inside its string literal.
    const std::string odd = consent_check_script("a\"b");
    // An unescaped quote would end the literal early and leave the rest of the host to be read as
    // script.
    EXPECT_NE(odd.find(R"("a\"b")"), std::string::npos);
    EXPECT_NE(consent_check_script("").find("host !== ''"), std::string::npos);
}

TEST_F(FeedFixture, SettleStopsWhenTheCountRepeats) {
    page.card_counts = {ScriptedPage::integer(0), ScriptedPage::integer(5), ScriptedPage::integer(5)};
    // Without scrolls, the counts below come from settling alone. Here 0 and 5 differ, then 5 and
    // 5 agree, so the third count ends it.
    timings.scrolls = 0;
    settle_and_scroll_feed(page, timings, stop);
    EXPECT_EQ(page.count_calls, 3);
    EXPECT_EQ(lines.lines().front(), "[Scan] Results stabilized at 5 cards");
}

TEST_F(FeedFixture, SettleEndsAtItsLimitWhenTheCountKeepsChanging) {
    // Every value differs from the one before, and the queue is longer than the wait can use up,
    // so the repeating last value is never reached.
    for (long n = 3; n < 100; n += 4) page.card_counts.push_back(ScriptedPage::integer(n));
    timings.scrolls = 0;
    settle_and_scroll_feed(page, timings, stop);
    // Counts at 0, 250, ..., 1750 ms: the next interval would reach the 2 s limit.
    EXPECT_EQ(page.count_calls, 8);
    // Reaching the limit reports the latest count in the same words as a true repeat: the eighth
    // value is 3 + 7 * 4 = 31.
    EXPECT_EQ(lines.lines().front(), "[Scan] Results stabilized at 31 cards");
}

TEST_F(FeedFixture, UnusableCountsCountAsNone) {
    for (auto value : {ScriptedPage::number(2.5), ScriptedPage::integer(-1), ScriptedPage::number(3.0)}) {
        page.card_counts = {value};
        const auto count = count_result_cards(page, stop);
        // 3.0 is whole and usable although stored as a floating-point number; 2.5 and -1 give no
        // count.
        if (value->at("value").get<double>() == 3.0) {
            EXPECT_EQ(count, 3u);
        } else {
            EXPECT_EQ(count, std::nullopt) << value->dump();
        }
    }
    page.card_counts = {CdpError{CdpErrorKind::timeout, "Request timed out."}};
    EXPECT_EQ(count_result_cards(page, stop), std::nullopt);

    LineCapture local;
    // The lone value repeats, but two unusable counts do not make a stable one, so settling ends
    // with the message about no cards.
    page.card_counts = {ScriptedPage::number(2.5)};
    timings.scrolls = 0;
    settle_and_scroll_feed(page, timings, stop);
    EXPECT_EQ(local.lines().front(), "[Scan] Feed present but no result cards within 2s; parsing anyway");
}

TEST_F(FeedFixture, ScrollWindowsEndEarlyOnRepeatedCountsExceptTheLast) {
    page.card_counts = {ScriptedPage::integer(20)};
    settle_and_scroll_feed(page, timings, stop);
    // Settle: 2 counts (250 ms). Scrolls 1-3: two counts 150 ms apart each.
    // Scroll 4: the full 800 ms window, then the 0.5 s pause.
    EXPECT_EQ(page.count_calls, 2 + 3 * 2 + 6);
    // In total 14 counts and 250 + 900 + 800 + 500 = 2450 ms.
    EXPECT_EQ(clock.elapsed(), Millis{250 + 3 * 300 + 800 + 500});
    auto all = lines.lines();
    // One line from settling and one for each of the four scrolls.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "[Scan] Results stabilized at 20 cards");
    EXPECT_EQ(all[1], R"(Scroll 1 result: {"type":"string","value":"scrolled feed"})");
    EXPECT_EQ(all[4].rfind("Scroll 4 result: ", 0), 0u);
    EXPECT_EQ(std::count(page.evaluated.begin(), page.evaluated.end(), "scroll"), 4);
}

TEST_F(FeedFixture, StopEndsTheWaitsAtOnce) {
    bool cancelled = false;
    StopCondition cancellable([&] { return cancelled; }, std::nullopt, clock);
    cancelled = true;
    EXPECT_FALSE(wait_for_any_selector(page, kResultFeedSelectors, Millis{1500}, timings, cancellable));
    // The stop is checked before the first pass, so not even one lookup is made.
    EXPECT_TRUE(page.lookups.empty());
    settle_and_scroll_feed(page, timings, cancellable);
    EXPECT_EQ(page.count_calls, 0);

    // No time has passed yet, so the deadline lies at 400 ms, well before the wait's own 1500 ms
    // limit.
    StopCondition deadline(nullptr, clock.now() + Millis{400}, clock);
    cancelled = false;
    EXPECT_FALSE(wait_for_any_selector(page, kResultFeedSelectors, Millis{1500}, timings, deadline));
    // Sleeps end at 150, 300 and 450 ms. The third starts before the deadline and may overrun it,
    // hence the allowance of 50 ms.
    EXPECT_LE(clock.elapsed(), Millis{450});
}

}  // namespace
}  // namespace korvessa::scanner::browser
