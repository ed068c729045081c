/*
 * Drives parse_results_page from raw page text to a ranked result, with pages mostly built by
 * page_html. The page is cut into cards, the cards are read and deduplicated by name key,
 * sponsored ones are removed on request, and the target is looked up by key in what remains; if no
 * card can be read, the whole page is searched instead. The helper parse captures the log, since
 * several steps show only there. The last tests cover broken input, the time budget, threads and
 * the default log stream.
 */
#include "scanner/parser/page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_builder.hpp"
#include "scanner/parser/regex.hpp"

namespace korvessa::scanner::parser {
namespace {

using testing::CardSpec;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::numbered_cards;
using testing::page_html;
using testing::Sponsored;

// One call's result together with its log, split into lines without their line feeds.
struct Run {
    ParsedResults result;
    std::vector<std::string> lines;

    // Compares whole lines, leading spaces included, so a line with extra text does not count.
    bool logged(std::string_view line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
    int count_prefix(std::string_view prefix) const {
        int n = 0;
        for (const auto& l : lines) n += l.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

// The page is parsed while run is being initialized, so the log is complete by the time it is
// split into lines.
Run parse(std::string_view page, std::string_view target, bool ignore_sponsored = false) {
    std::ostringstream log;
    Run run{parse_results_page(page, target, ignore_sponsored, &log), {}};
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

std::vector<std::string> names_of(const ParsedResults& r) {
    std::vector<std::string> names;
    for (const auto& t : r.top_results) names.push_back(t.name);
    return names;
}

// All cards from numbered_cards share the default link and thus one place_id. That five remain
// after deduplication shows that entries are told apart by name, not by place.
TEST(ParseResultsPage, RanksTheTargetAmongCards) {
    const auto run = parse(page_html(numbered_cards(5)), "business 3");
    EXPECT_EQ(run.result.rank, 3);
    EXPECT_TRUE(run.result.found);
    ASSERT_EQ(run.result.top_results.size(), 5u);
    EXPECT_EQ(run.result.top_results[2].name, "Business 3");
    EXPECT_EQ(run.result.top_results[2].place_id, "0x1a2b3c:0x4d5e6f");  // entries copied whole
    EXPECT_TRUE(run.logged("[Parse] Card segmentation: 5 cards found, 5 parsed (5 after dedup)"));
    EXPECT_TRUE(run.logged("Found 5 potential business names"));
    EXPECT_TRUE(run.logged("Target business 'business 3' normalized to 'business 3'"));
    EXPECT_TRUE(run.logged("Found target 'business 3' at position 3"));
}

// A listing's texts are the page's: control and direction characters are
// taken out (the entries reach the database and agents), and a name cleaned
// so still matches.
TEST(ParseResultsPage, ListingTextsLoseControlAndDirectionCharacters) {
    std::vector<CardSpec> cards = numbered_cards(2);
    // Only the escape character itself goes, not the printable [2J after it. With the direction
    // mark and the bell removed too, the name becomes "Joe[2Js Pizza".
    cards[1].name = "Joe\x1b[2J\u202es Pizza\x07";
    cards[1].details = "Pizza\u2066 restaurant \u00B7 $$ \u00B7 123 Main St\x1b";
    const auto run = parse(page_html(cards), "Joe[2Js Pizza");
    ASSERT_EQ(run.result.top_results.size(), 2u);
    const auto& r = run.result.top_results[1];
    EXPECT_EQ(r.name, "Joe[2Js Pizza");
    EXPECT_EQ(run.result.rank, 2);
    ASSERT_TRUE(r.address && r.category);
    EXPECT_EQ(*r.address, "123 Main St");
    EXPECT_EQ(r.category->find("\u2066"), std::string::npos) << *r.category;
}

// There are two limits. Up to position 20 a target gets a rank and a place in top_results; from 21
// to 40 it is merely found; from 41 on it is not seen, although the page lists it.
TEST(ParseResultsPage, PositionsBeyondTwentyAreFoundWithoutRank) {
    const auto at25 = parse(page_html(numbered_cards(45)), "Business 25");
    EXPECT_EQ(at25.result.rank, std::nullopt);
    EXPECT_TRUE(at25.result.found);
    EXPECT_TRUE(at25.logged("Found target 'Business 25' at position 25 (capped to N/F)"));
    ASSERT_EQ(at25.result.top_results.size(), 20u);
    EXPECT_EQ(at25.result.top_results.back().name, "Business 20");

    const auto at40 = parse(page_html(numbered_cards(45)), "Business 40");
    EXPECT_TRUE(at40.result.found);
    const auto at41 = parse(page_html(numbered_cards(45)), "Business 41");
    EXPECT_FALSE(at41.result.found);
    EXPECT_EQ(at41.result.rank, std::nullopt);
    EXPECT_EQ(at41.count_prefix("Found target"), 0);

    const auto at20 = parse(page_html(numbered_cards(45)), "Business 20");
    EXPECT_EQ(at20.result.rank, 20);
    const auto absent = parse(page_html(numbered_cards(3)), "Nobody Here");
    // The entries are taken from the result itself, so this comparison checks the other fields: no
    // rank, not found, no error.
    EXPECT_EQ(absent.result, (ParsedResults{std::nullopt, false, absent.result.top_results, std::nullopt}));
    EXPECT_EQ(absent.result.top_results.size(), 3u);
}

// The list starts as two spellings of Joe's Pizza and then Business 1, which moves from third to
// second once the duplicate is gone. The first spelling is kept, reference and all.
TEST(ParseResultsPage, DuplicatesAreDroppedBeforeRanking) {
    auto cards = numbered_cards(3);
    cards.insert(cards.begin(), CardSpec{.name = "Joe&#39;s Pizza"});
    cards.insert(cards.begin() + 1, CardSpec{.name = "JOE'S PIZZA!"});
    const auto run = parse(page_html(cards), "Business 1");
    EXPECT_TRUE(run.logged("[Parse] Card segmentation: 5 cards found, 5 parsed (4 after dedup)"));
    EXPECT_EQ(run.result.rank, 2);
    EXPECT_EQ(names_of(run.result),
              (std::vector<std::string>{"Joe&#39;s Pizza", "Business 1", "Business 2", "Business 3"}));
}

// The fallback depends on cards parsed, not cards found: the second page has two cards, but
// neither yields a name.
TEST(ParseResultsPage, FallsBackToTheWholePageWhenNoCardReads) {
    const std::string no_cards = "<html><a aria-label=\"Solo Cafe\n4.5 (10)\"></a></html>";
    const auto run = parse(no_cards, "Solo Cafe");
    EXPECT_TRUE(run.logged("[Parse] Card segmentation: 0 cards found, 0 parsed (0 after dedup)"));
    EXPECT_EQ(run.result.rank, 1);

    // Cards without names: refused, so the fallback reads the page.
    const std::string nameless =
        "<a aria-label=\"Solo Cafe\n4.5 (10)\"></a><div role=\"article\">x</div><div class=\"Nv2PK\">y</div>";
    const auto run2 = parse(nameless, "Solo Cafe");
    EXPECT_TRUE(run2.logged("[Parse] Card segmentation: 2 cards found, 0 parsed (0 after dedup)"));
    EXPECT_EQ(run2.result.rank, 1);
    EXPECT_EQ(run2.result.top_results[0].review_count, 10);
}

// The ampersand disappears from a key while the word "and" stays, so those two names differ. The
// listing is added after two numbered cards, hence rank 3 on a match.
TEST(ParseResultsPage, NamesMatchByKey) {
    const struct {
        std::string listing, target;
        bool match;
    } cases[] = {
        {"JOES PIZZA GRILL", "Joe's Pizza & Grill", true},
        {"Joe&#39;s Pizza &amp; Grill", "joe's pizza and grill", false},
        {"Coffee House", "Coffee-House", false},
        {"Cafe Roma", "Caf\u00E9 Roma", false},
        {"  Main   Street Deli ", "main street deli", true},
    };
    for (const auto& c : cases) {
        auto cards = numbered_cards(2);
        cards.push_back(CardSpec{.name = c.listing});
        const auto run = parse(page_html(cards), c.target);
        EXPECT_EQ(run.result.found, c.match) << c.listing << " / " << c.target;
        EXPECT_EQ(run.result.rank, c.match ? std::optional<std::int32_t>(3) : std::nullopt) << c.listing;
    }
}

// Two ads precede Business 3, which puts it at 5 when they count and at 3 when they do not.
// Detection runs just when asked for, so the first call logs nothing about it.
TEST(ParseResultsPage, SponsoredListingsCountUnlessIgnored) {
    auto cards = numbered_cards(4);
    cards.insert(cards.begin(), CardSpec{.name = "Ad One", .sponsored = Sponsored::aria});
    cards.insert(cards.begin() + 1, CardSpec{.name = "Ad Two", .sponsored = Sponsored::article});
    const std::string page = page_html(cards);

    const auto counted = parse(page, "Business 3", false);
    EXPECT_EQ(counted.result.rank, 5);
    EXPECT_EQ(counted.count_prefix("  Detected sponsored"), 0);
    EXPECT_EQ(counted.count_prefix("  Skipping sponsored"), 0);

    const auto ignored = parse(page, "Business 3", true);
    EXPECT_EQ(ignored.result.rank, 3);
    EXPECT_TRUE(ignored.logged("  Detected sponsored listing: Ad One"));
    EXPECT_TRUE(ignored.logged("  Detected sponsored listing (article): Ad Two"));
    EXPECT_TRUE(ignored.logged("Ignoring 2 sponsored listings"));
    EXPECT_TRUE(ignored.logged("  Skipping sponsored: Ad One"));
    EXPECT_TRUE(ignored.logged("  Skipping sponsored: Ad Two"));
    EXPECT_EQ(ignored.count_prefix("  Detected sponsored listing (reverse)"), 0);
    EXPECT_EQ(names_of(ignored.result),
              (std::vector<std::string>{"Business 1", "Business 2", "Business 3", "Business 4"}));
}

// In card_html the article form puts the mark before the result link, the reverse form after it
// and before the headline. Once the aria form has found an ad, the reverse search is not made. Ad
// Aria is then removed, but Ad Reverse stays in first place and Business 1 is second.
TEST(ParseResultsPage, ReverseSponsoredFormOnlyWhenTheOthersFindNothing) {
    auto cards = numbered_cards(3);
    cards.insert(cards.begin(), CardSpec{.name = "Ad Reverse", .sponsored = Sponsored::reverse});
    const auto run = parse(page_html(cards), "Business 1", true);
    EXPECT_TRUE(run.logged("  Detected sponsored listing (reverse): Ad Reverse"));
    EXPECT_EQ(run.result.rank, 1);

    cards.insert(cards.begin(), CardSpec{.name = "Ad Aria", .sponsored = Sponsored::aria});
    const auto both = parse(page_html(cards), "Business 1", true);
    EXPECT_EQ(both.count_prefix("  Detected sponsored listing (reverse)"), 0);
    EXPECT_EQ(both.result.rank, 2);  // the reverse-marked listing now counts
}

// Both spellings of Ad One are logged as detected but share one key, so one listing is reported as
// ignored. Search is an interface text: it is not logged as sponsored, and its card is refused for
// want of a name, so it takes no position either.
TEST(ParseResultsPage, SponsoredCountIsDistinctKeysAndRefusedNamesAreSkipped) {
    auto cards = numbered_cards(2);
    cards.insert(cards.begin(), CardSpec{.name = "Ad One", .sponsored = Sponsored::aria});
    cards.insert(cards.begin(), CardSpec{.name = "AD ONE", .sponsored = Sponsored::aria});
    cards.insert(cards.begin(), CardSpec{.name = "Search", .sponsored = Sponsored::aria});  // refused name
    const auto run = parse(page_html(cards), "Business 2", true);
    EXPECT_EQ(run.count_prefix("  Detected sponsored listing: "), 2);
    EXPECT_TRUE(run.logged("Ignoring 1 sponsored listings"));
    EXPECT_EQ(run.result.rank, 2);
}

// Sponsored listings are removed by name key, not by card. A business that advertises on the page
// therefore loses its unpaid entry as well and is reported as not found.
TEST(ParseResultsPage, OwnSponsoredListingHidesTheOrganicOneToo) {
    auto cards = numbered_cards(3);
    cards.insert(cards.begin(), CardSpec{.name = "Business 2", .sponsored = Sponsored::aria});
    const auto run = parse(page_html(cards), "Business 2", true);
    EXPECT_FALSE(run.result.found);
    EXPECT_EQ(run.result.rank, std::nullopt);
    EXPECT_EQ(names_of(run.result), (std::vector<std::string>{"Business 1", "Business 3"}));
}

// The values print as Some(...) or None, and a whole rating keeps one decimal: 4 becomes 4.0. Of
// nine entries, five are shown.
TEST(ParseResultsPage, CandidateLinesShowUpToFiveEntries) {
    auto cards = numbered_cards(2);
    cards.push_back(CardSpec{.name = "Whole Rating", .rating = "4", .reviews = ""});
    const auto run = parse(page_html(cards), "x");
    EXPECT_TRUE(run.logged("Found 3 potential business names"));
    EXPECT_TRUE(run.logged("  1: Business 1 (rating: Some(4.5), reviews: Some(1234))"));
    EXPECT_TRUE(run.logged("  3: Whole Rating (rating: Some(4.0), reviews: None)"));
    EXPECT_EQ(run.count_prefix("  4: "), 0);

    const auto many = parse(page_html(numbered_cards(9)), "x");
    EXPECT_EQ(many.count_prefix("  5: "), 1);
    EXPECT_EQ(many.count_prefix("  6: "), 0);
}

TEST(ParseResultsPage, BadInputGivesAResultNeverACrash) {
    const auto empty = parse("", "Anything");
    EXPECT_EQ(empty.result, ParsedResults{});
    EXPECT_TRUE(empty.logged("[Parse] Card segmentation: 0 cards found, 0 parsed (0 after dedup)"));
    EXPECT_TRUE(empty.logged("Found 0 potential business names"));

    // Every truncation of a real-looking page.
    const std::string page = page_html(numbered_cards(3));
    // Steps of 7 bytes cut the page inside tags, attributes and the two-byte middle dots. A null
    // log stream must be accepted here.
    for (std::size_t n = 0; n <= page.size(); n += 7) {
        const auto r = parse_results_page(std::string_view(page).substr(0, n), "Business 2", true, nullptr);
        EXPECT_LE(r.top_results.size(), 3u);
    }

    // Ill-formed UTF-8 inside names and markup.
    std::string broken = page_html({CardSpec{.name = "Caf\xC3 \xFF Bar"}, CardSpec{.name = "Next One"}});
    // Offset 10 lies just after "<!DOCTYPE ", so the first half of a four-byte character lands in
    // the markup rather than in a name. Replacement characters are left out of keys, which is why
    // the target "caf bar" still matches.
    broken.insert(10, "\xF0\x9F");
    const auto r = parse_results_page(broken, "caf bar", false, nullptr);
    ASSERT_EQ(r.top_results.size(), 2u);
    EXPECT_EQ(r.top_results[0].name, "Caf\uFFFD \uFFFD Bar");
    EXPECT_EQ(r.rank, 1);

    // A huge attribute and markup that never closes.
    const std::string huge = "<div role=\"article\" aria-label=\"" + std::string(3'000'000, 'x') + "\"><a " +
                             std::string(200'000, '<') + "<a aria-label=\"" + std::string(100'000, 'y');
    // The check is just that nothing is reported as found; whether the budget runs out on this
    // page is left open.
    const auto h = parse_results_page(huge, "x", true, nullptr);
    EXPECT_FALSE(h.found);
}

TEST(ParseResultsPage, HostileMarkupIsCutOffByTheTimeBudget) {
    // "Sponsored" spans with no headline after them on one long line: each
    // one scans to the end of the line, quadratic in the line's length.
    std::string page = page_html(numbered_cards(2));
    for (int i = 0; i < 30'000; ++i) page += "<span>Sponsored</span>";
    std::ostringstream log;
    // Declared outside the block so that the result outlives the budget, whose effect ends with
    // its scope.
    ParsedResults r;
    {
        const MatchBudget budget(std::chrono::milliseconds(50));  // outermost budget wins
        r = parse_results_page(page, "Business 2", true, &log);
    }
    EXPECT_THAT(log.str(), HasSubstr("[Parse] Page too costly to search in full; no result recorded\n"));
    // What was read may miss the business: an error, never "not found".
    EXPECT_EQ(r.error, std::string(kTooCostlyText));
    EXPECT_FALSE(r.found);
    EXPECT_FALSE(r.rank);
    EXPECT_TRUE(r.top_results.empty());
    // Matching works again once the budget is gone.
    EXPECT_EQ(parse_results_page(page_html(numbered_cards(2)), "Business 2", false, nullptr).rank, 2);
}

// A clock moved by hand: assigning g_cpu_time makes time pass without waiting, so the outcome does
// not depend on the machine's speed.
std::chrono::nanoseconds g_cpu_time{0};
std::chrono::nanoseconds fake_cpu_time() { return g_cpu_time; }

TEST(ParseResultsPage, ABudgetSpentBeforeTheTargetIsReachedIsAnErrorOfThePoint) {
    const std::string page = page_html(numbered_cards(3));
    g_cpu_time = {};
    ParsedResults r;
    {
        // The order matters. The budget must start while the clock reads 0, because the jump to 2
        // seconds then puts it past its limit of 1 second before parsing begins. Set the clock
        // first, and no time would have passed.
        const MatchBudget budget(std::chrono::seconds(1), fake_cpu_time);
        g_cpu_time = std::chrono::seconds(2);  // the thread's time went elsewhere
        r = parse_results_page(page, "Business 3", false, nullptr);
    }
    EXPECT_EQ(r, (ParsedResults{std::nullopt, false, {}, std::string(kTooCostlyText)}));
    EXPECT_EQ(parse_results_page(page, "Business 3", false, nullptr).rank, 3);
}

// The sponsored card is Business 4, which stands before Business 12 and so moves it up to 11.
TEST(ParseResultsPage, ConcurrentCallsAgree) {
    auto cards = numbered_cards(30);
    cards[3].sponsored = Sponsored::aria;
    const std::string page = page_html(cards);
    const ParsedResults expected = parse_results_page(page, "Business 12", true, nullptr);
    ASSERT_EQ(expected.rank, 11);
    // Sized before the threads start, so the elements do not move. Each thread writes to its own
    // element and shares just the constant page, and the results are read after all threads have
    // been joined.
    std::vector<ParsedResults> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got) {
        threads.emplace_back([&g, &page] {
            for (int i = 0; i < 5; ++i) g = parse_results_page(page, "Business 12", true, nullptr);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

TEST(ParseResultsPage, WritesToStandardErrorByDefault) {
    ::testing::internal::CaptureStderr();
    (void)parse_results_page(page_html(numbered_cards(1)), "Business 1", false);
    // Ends the capture, so it has to come after the call and before the checks. Leaving out the
    // fourth argument is what selects standard error.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[Parse] Card segmentation: 1 cards found, 1 parsed (1 after dedup)\n"));
    EXPECT_THAT(err, HasSubstr("Found target 'Business 1' at position 1\n"));
    EXPECT_THAT(err, Not(HasSubstr("Skipping")));
}

}  // namespace
}  // namespace korvessa::scanner::parser
