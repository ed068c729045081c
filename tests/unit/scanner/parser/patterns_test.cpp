/*
 * Checks the regular expressions that pull names, ratings, links and addresses out of result-page
 * HTML, together with the Regex engine and the MatchBudget time limit they run under. A table
 * pairs each pattern accessor with a fragment it must match and a near miss it must refuse, and
 * one loop runs the whole table; further tests pin down single patterns. Accessors return a
 * reference to one shared Regex, so a pattern is compiled on first use. A MatchBudget affects the
 * matches made during its lifetime, so the scope it is declared in decides which calls it covers.
 */
#include "scanner/parser/patterns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::scanner::parser {
namespace {

using namespace patterns;

// Turns a failed search into a marker string, so a test can compare the result directly and a
// failure prints readable text instead of dereferencing an empty match.
std::string first_group(const Regex& re, std::string_view s, int g = 1) {
    auto m = re.find(s);
    return m ? std::string(m->group(g)) : std::string("<no match>");
}

// Eight threads call the accessors in the same order and record the addresses they get. Equal
// address lists mean that racing first calls all ended up with the same object for each pattern. A
// new accessor has to be added here and to kSamples by hand.
TEST(Patterns, AllCompileOnceEvenUnderConcurrentFirstUse) {
    using Accessor = const Regex& (*)();
    const Accessor all[] = {
        aria_label_first_line_re,
        aria_name_rating_re,
        headline_name_re,
        zkp5je_rating_re,
        rating_reviews_re,
        result_link_re,
        at_coords_re,
        details_block_re,
        tag_re,
        price_prefix_re,
        street_suffix_re,
        city_state_zip_re,
        trailing_rating_re,
        card_start_re,
        sponsored_aria_re,
        sponsored_article_re,
        sponsored_reverse_re,
        fallback_name_aria_rating_re,
        fallback_name_zkp5je_re,
        fallback_name_rating_re,
        data_item_label_re,
        label_digit_line_re,
        result_section_label_re,
        article_aria_label_re,
        role_article_re,
        data_result_index_re,
        font_headline_re,
        hfpxzc_re,
        rating_words_re,
        review_count_word_re,
        aria_label_re,
    };
    // Sized before the threads start, because each thread holds a reference to its own element;
    // growing the outer vector later would leave those references dangling. With one element per
    // thread, no lock is needed.
    std::vector<std::vector<const Regex*>> seen(8);
    std::vector<std::thread> threads;
    for (auto& out : seen) {
        threads.emplace_back([&out, &all] {
            for (auto a : all) out.push_back(&a());
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& out : seen) EXPECT_EQ(out, seen.front());
}

// One fragment that must match (with the groups of its first match and the
// number of matches, so that every alternative is exercised) and one near
// miss that must not, per pattern: a slip in a pattern's text fails here.
struct Sample {
    const char* name;
    // The accessor's address, not the Regex itself, so building the table during static
    // initialization compiles no pattern.
    const Regex& (*re)();
    std::string yes;
    std::vector<std::string> groups;  // groups 1.. of the first match; empty: not checked
    // Counts all matches in the fragment, not just the first. Only the first match has its groups
    // compared, so this number is what covers the other alternatives.
    std::size_t matches;
    std::string no;
};

// The fragments are built so that the match count proves each alternative. For "result link" the
// first anchor has class before href and the second has href before class, giving 2; the street
// suffix text holds 34 words and must give 34. Near misses change one detail, such as the case of
// a letter in a class name, a missing parenthesis or a line feed replaced by a space. When an
// alternative is added to a pattern, extend its fragment and raise the count.
const Sample kSamples[] = {
    {"aria label first line", aria_label_first_line_re, "aria-label=\"Blue Bottle \u00B7 4.6 (2,314)\"",
     {"Blue Bottle", "4.6", "2,314"}, 1, "aria-label=\"Blue Bottle - 4.6 (2,314)\""},
    {"aria name rating", aria_name_rating_re, "aria-label=\"Joe's\n4,5 stars 1.234 reviews\"",
     {"Joe's", "4,5", "1.234"}, 1, "aria-label=\"Joe's 4,5 stars 1.234 reviews\""},
    {"headline name", headline_name_re,
     "<div class=\"qBF1Pd fontHeadlineSmall \">Joe's</div><a class=\"hfpxzc\" x>Ann's</a>", {"Joe's"}, 2,
     "<div class=\"fontHeadlineLarge\">Joe's</div>"},
    {"ZkP5Je rating", zkp5je_rating_re, "<span class=\"ZkP5Je\" role=\"img\" aria-label=\"4.5 stars 321 Reviews\">",
     {"4.5", "321"}, 1, "<span class=\"Zkp5Je\" role=\"img\" aria-label=\"4.5 stars 321 Reviews\">"},
    {"rating and reviews", rating_reviews_re,
     "<span class=\"MW4etd\" aria-hidden=\"true\">4.6</span><span class=\"UY7F9\">(1,024)</span>",
     {"4.6", "1,024"}, 1, "<span class=\"MW4etd\">4.6</span><span class=\"UY7F9\">1,024</span>"},
    {"result link", result_link_re, "<a class=\"hfpxzc\" href=\"https://a\"><a href=\"https://b\" class=\"hfpxzc\">",
     {"https://a"}, 2, "<a class=\"hfpxzc\"><a href=\"https://b\">"},
    {"@ coordinates", at_coords_re, "/place/A/@40.7128,-74.0060,17z", {"40.7128", "-74.0060"}, 1,
     "/place/A/@40.7128;-74.0060,17z"},
    {"details block", details_block_re, "<div class=\"x W4Efsd\">Cafe \u00B7 12 Main St</a>",
     {"Cafe \u00B7 12 Main St"}, 1, "<div class=\"W4efsd\">Cafe</a>"},
    {"tag", tag_re, "a<b>c</b>", {}, 2, "a <> b"},
    {"price prefix", price_prefix_re, " $$ Mexican", {}, 1, "Mexican $$"},
    {"street suffix", street_suffix_re,
     "st street ave avenue rd road blvd boulevard dr drive ln lane ct court way pl place pkwy parkway cir circle sq "
     "square hwy highway trl trail ter terrace ste suite unit fl FLOOR",
     {}, 34, "Stationery Avenues Roadster"},
    {"city state zip", city_state_zip_re, "100 Main St, Springfield, IL 62704-1234", {}, 1, "Springfield, Il 62704"},
    {"trailing rating", trailing_rating_re, "Joe's Pizza 4.5 stars", {}, 1, "Joe's Pizza"},
    {"card start", card_start_re,
     "<div role=\"article\">a</div><li class=\"x Nv2PK\">b</li><div class=\"section-result\">c</div>", {}, 3,
     "<div class=\"Nv2pk\">a</div><div class=\"section_result\">b</div>"},
    {"sponsored label", sponsored_aria_re,
     "<div aria-label=\"Sponsored\"><span>x</span><div class=\"fontHeadlineSmall\"> Ad Co </div>", {"Ad Co "}, 1,
     "<div aria-label=\"Sponsored\">\n<div class=\"fontHeadlineSmall\">Ad Co</div>"},
    {"sponsored article", sponsored_article_re,
     "<div role=\"article\" aria-label=\"Ad Co\"><span class=\"x\">Sponsored</span>", {"Ad Co"}, 1,
     "<div role=\"article\" aria-label=\"Ad Co\"><span class=\"x\">Sponsor</span>"},
    {"sponsored reverse", sponsored_reverse_re,
     "<span>Sponsored</span><div class=\"a fontHeadlineSmall\">Ad Co</div>", {"Ad Co"}, 1,
     "<span>Sponsored</span><span class=\"fontHeadlineSmall\">Ad Co</span>"},
    {"fallback name and aria rating", fallback_name_aria_rating_re,
     "<div class=\"fontHeadlineSmall\">Joe's</div><span aria-label=\"4.5 stars 120 Reviews\">", {"Joe's", "4.5", "120"},
     1, "<div class=\"fontHeadlineSmall\">Joe's</div><span aria-label=\"stars\">"},
    {"fallback name and ZkP5Je", fallback_name_zkp5je_re,
     "<div class=\"fontHeadlineSmall x\">Joe's</div><span class=\"ZkP5Je\" aria-label=\"4.5 stars 120 Reviews\">",
     {"Joe's", "4.5", "120"}, 1,
     "<div class=\"fontHeadlineSmall\">Joe's</div><span class=\"ZkP5Je\" aria-label=\"4.5 stars 120 Reviews\">"},
    {"fallback name and rating", fallback_name_rating_re,
     "<div class=\"fontHeadlineSmall\">Joe's</div><span class=\"MW4etd\">4.5</span><span class=\"UY7F9\">(120)</span>",
     {"Joe's", "4.5", "120"}, 1,
     "<div class=\"fontHeadlineSmall\">Joe's</div><span class=\"MW4etd\">4.5</span><span class=\"UY7F9\">120</span>"},
    {"data item label", data_item_label_re, "<div data-item-id=\"p1\" x><span aria-label=\"Joe's Pizza\">",
     {"Joe's Pizza"}, 1, "<div data-item=\"p1\"><span aria-label=\"Joe's Pizza\">"},
    {"label digit line", label_digit_line_re, "aria-label=\"Acme Dental\n4\" aria-label=\"Acme Dental\\n4\"",
     {"Acme Dental"}, 2, "aria-label=\"acme Dental\n4\""},
    {"result section label", result_section_label_re,
     "<div jsaction=\"mouseover:pane.resultSection.in\" aria-label=\"Joe's\">", {"Joe's"}, 1,
     "<div jsaction=\"mouseover:pane-resultSection.in\" aria-label=\"Joe's\">"},
    {"article label", article_aria_label_re,
     "<div aria-label=\"Joe's Pizza\" role=\"article\"><div aria-label=\"Ann's Bakery\" data-result-index=\"1\">",
     {"Joe's Pizza"}, 2, "<div aria-label=\"Joe\" role=\"article\">"},
    {"role article", role_article_re, "<div role=\"article\">", {}, 1, "<div role=\"articles\">"},
    {"data result index", data_result_index_re, "<div data-result-index=\"3\">", {}, 1, "<div data-result-idx=\"3\">"},
    {"font headline", font_headline_re, "class=\"fontHeadlineSmall\"", {}, 1, "class=\"fontHeadlineLarge\""},
    {"hfpxzc", hfpxzc_re, "class=\"hfpxzc\"", {}, 1, "class=\"hfpxzd\""},
    {"rating words", rating_words_re,
     "1 star 2 stars 3 review 4 reviews 5 \u00E9toile 6 \u00E9toiles 7 etoile 8 etoiles 9 stern 10 sternen "
     "11 bewertung 12 bewertungen 13 avis",
     {}, 13, "4.5 points, 12 votes"},
    {"review count word", review_count_word_re, "(12 reviews) (3 bewertungen) (4 avis)", {}, 3, "12 reviews"},
    {"aria label", aria_label_re, "aria-label=\"x\"", {"x"}, 1, "aria-label=\"\""},
};

TEST(Patterns, EachPatternMatchesItsSampleAndRefusesItsNearMiss) {
    for (const auto& c : kSamples) {
        SCOPED_TRACE(c.name);
        const Regex& re = c.re();
        auto m = re.find(c.yes);
        // ASSERT rather than EXPECT, since the group checks below dereference m. It leaves the
        // whole test, so samples after the first unmatched one are not run.
        ASSERT_TRUE(m) << c.yes;
        // groups[0] holds group 1, hence the shift by one; group 0 would be the whole match.
        for (std::size_t g = 0; g < c.groups.size(); ++g)
            EXPECT_EQ(m->group(static_cast<int>(g) + 1), c.groups[g]) << "group " << g + 1;
        std::size_t n = 0;
        // The callback returns true to continue. Stopping at 100 keeps a pattern that matches far
        // too often from flooding the loop, and still leaves n different from the expected count.
        re.for_each(c.yes, [&](const Match&) { return ++n < 100; });
        EXPECT_EQ(n, c.matches);
        EXPECT_FALSE(re.is_match(c.no)) << c.no;
    }
}

TEST(Patterns, EdgeCasesOfTheirOwn) {
    auto coords = at_coords_re().find("https://x/place/A/@40.7128,-74.0060,17z");
    ASSERT_TRUE(coords);
    EXPECT_EQ(coords->group(1), "40.7128");
    EXPECT_EQ(coords->group(2), "-74.0060");

    EXPECT_EQ(price_prefix_re().replace_first("$$ Mexican", ""), "Mexican");
    // The prefix is tied to the start of the text, so a price after the name leaves the string
    // unchanged.
    EXPECT_EQ(price_prefix_re().replace_first("Tacos $$ ", ""), "Tacos $$ ");
    // Of the five signs, the leading space and four signs are removed. The fifth stays, and so
    // does the space after it.
    EXPECT_EQ(price_prefix_re().replace_first(" $$$$$ x", ""), "$ x");  // at most four

    const auto* street = &street_suffix_re();
    for (const char* yes : {"12 Main STREET", "4 Oak Ave", "9 sunset blvd", "1 Elm St.", "Suite 200"}) {
        EXPECT_TRUE(street->is_match(yes)) << yes;
    }
    // Each holds a suffix only as part of a longer word: "st" inside "Westside" and at the start
    // of "Stationery", "Avenue" in "Avenues". Matching needs a word boundary on both sides.
    for (const char* no : {"Westside Diner", "Stationery", "Avenues"})
        EXPECT_FALSE(street->is_match(no)) << no;

    EXPECT_TRUE(city_state_zip_re().is_match("Springfield, IL 62704"));
    EXPECT_TRUE(city_state_zip_re().is_match("100 Main St, New York, NY 10001-1234"));
    // The state must be two capitals, so "Il" fails even though the street suffixes above ignore
    // case.
    EXPECT_FALSE(city_state_zip_re().is_match("Springfield, Il 62704"));
    EXPECT_FALSE(city_state_zip_re().is_match("Springfield, IL 6270"));
}

TEST(Patterns, DetailsBlockStopsAtLinkEndButtonOrEightHundredCharacters) {
    const std::string open = "<div class=\"a W4Efsd b\" x>";
    EXPECT_EQ(first_group(details_block_re(), open + "Cafe</a>more"), "Cafe");
    // The earlier stop wins: the capture ends at the button although a link end follows.
    EXPECT_EQ(first_group(details_block_re(), open + "Cafe<button>x</a>"), "Cafe");
    EXPECT_EQ(first_group(details_block_re(), open + "Cafe"), "Cafe");  // end of the card
    // With no closing tag, the end of the text serves as the stop, and exactly 800 characters
    // still fit. One more, as in the next check, gives no match rather than a capture cut to 800.
    EXPECT_EQ(first_group(details_block_re(), open + std::string(800, 'x')).size(), 800u);
    EXPECT_EQ(first_group(details_block_re(), open + std::string(801, 'x')), "<no match>");
    EXPECT_EQ(first_group(details_block_re(), open + std::string(900, 'x') + "</a>"), "<no match>");
    // Counted in characters, not bytes.
    EXPECT_EQ(
        first_group(details_block_re(), open + std::string(800, 'x').replace(0, 1, "\u00E9") + "</a>").size(),
        801u);
    // A later block can still match where the first one is too long.
    const std::string two = open + std::string(900, 'x') + open + "Bakery</a>";
    EXPECT_EQ(first_group(details_block_re(), two), "Bakery");
}

TEST(Patterns, SponsoredLabelAndHeadlineMustShareALine) {
    const std::string same =
        "<div aria-label=\"Sponsored\"><span>x</span><div class=\"fontHeadlineSmall\"> Ad Co </div>";
    // White space before the name is skipped, but the space after it stays in the group, so a
    // caller that wants a clean name has to trim it.
    EXPECT_EQ(first_group(sponsored_aria_re(), same), "Ad Co ");
    const std::string split = "<div aria-label=\"Sponsored\">\n<div class=\"fontHeadlineSmall\">Ad Co</div>";
    EXPECT_EQ(first_group(sponsored_aria_re(), split), "<no match>");
}

TEST(Patterns, CardStartFindsArticlesAndResultClasses) {
    const std::string page =
        "<p>x</p><div role=\"article\">a</div><li class=\"foo Nv2PK\">b</li><div "
        "class=\"section-result\">c</div>"
        "<div class=\"other\">d</div>";
    // Offsets are collected because a card runs from its start tag onward; they must point at the
    // "<" of the tag, which the substr checks confirm.
    std::vector<std::size_t> starts;
    card_start_re().for_each(page, [&](const Match& m) {
        starts.push_back(m.start());
        return true;
    });
    // Must stop the test on failure, since the lines below index into starts. A count of 4 would
    // mean that the unrelated class "other" was taken for a card.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(page.substr(starts[0], 4), "<div");
    EXPECT_EQ(page.substr(starts[1], 3), "<li");
}

TEST(Patterns, LabelPatternsReadNameRatingAndCount) {
    auto m = aria_label_first_line_re().find("aria-label=\"Blue Bottle Coffee \u00B7 4.6 (2,314)\"");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "Blue Bottle Coffee");
    EXPECT_EQ(m->group(2), "4.6");
    EXPECT_EQ(m->group(3), "2,314");
    // Words on both sides of the count: only the second label form reads it.
    const std::string words = "aria-label=\"Joe's\n4,5 stars 1.234 reviews\"";
    EXPECT_FALSE(aria_label_first_line_re().find(words));
    m = aria_name_rating_re().find(words);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(2), "4,5");
    EXPECT_EQ(m->group(3), "1.234");
    // The raw string keeps the two characters backslash and n, as found in escaped text; the table
    // sample also covers a real line feed.
    m = label_digit_line_re().find(R"(aria-label="Acme Dental\n4")");  // backslash and n
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "Acme Dental");
    m = result_link_re().find(R"(<a href="https://b" jsaction="x" class="hfpxzc">)");
    ASSERT_TRUE(m);
    // The two attribute orders capture into different groups. With href before class the link is
    // in group 2 and group 1 is unset, so a reader has to test has(1) before choosing.
    EXPECT_FALSE(m->has(1));
    EXPECT_EQ(m->group(2), "https://b");
}

// What the parsers need of the engine itself.
TEST(Regex, EngineSemantics) {
    EXPECT_FALSE(Regex("a.b").is_match("a\nb"));     // dot stops at a line feed
    EXPECT_TRUE(Regex("a[^\"]b").is_match("a\nb"));  // negated classes do not
    EXPECT_TRUE(Regex("a[\\s\\S]b").is_match("a\nb"));
    EXPECT_FALSE(Regex("a$").is_match("a\n"));              // $ only at the very end
    EXPECT_FALSE(Regex("^b").is_match("a\nb"));             // ^ only at the very start
    EXPECT_TRUE(Regex("x\\sy").is_match("x\u00A0y"));       // Unicode white space
    EXPECT_TRUE(Regex("^\\d+$").is_match("\u0661\u0662"));  // Unicode digits
    // The accented letter counts as a word character, so there is no boundary before "st". An
    // ASCII-only rule would see one and find a street suffix inside a word.
    EXPECT_FALSE(Regex("\\bst\\b").is_match("\u00E9st"));   // Unicode word boundary
    EXPECT_TRUE(Regex("(?i)\\bstreet\\b").is_match("STREET"));
    EXPECT_TRUE(Regex("(?i)caf\u00C9").is_match("caf\u00E9"));  // Unicode case folding
    // The first alternative that matches wins, not the longest, so the order of alternatives in a
    // pattern matters.
    EXPECT_EQ(Regex("a|ab").find("ab")->text(), "a");           // leftmost-first
    EXPECT_EQ(Regex("a{1,3}?").find("aaa")->text(), "a");       // lazy counted
    EXPECT_EQ(Regex("\\\"").find("x\"")->text(), "\"");         // escaped quote is a quote
}

TEST(Regex, IterationReplacementAndEmptyMatches) {
    EXPECT_EQ(tag_re().replace_all("a<b>c</b>d", "\n"), "a\nc\nd");
    // Empty matches occur at the start, between the characters and at the end, which gives four
    // dashes. None may land between the two bytes of the accented letter, or the result would be
    // invalid UTF-8.
    EXPECT_EQ(Regex("x*").replace_all("a\u00E9b", "-"), "-a-\u00E9-b-");
    int n = 0;
    Regex("").for_each("\u00E9\u00E9", [&](const Match&) { return ++n < 100; });
    // The text is two characters in four bytes, with empty matches at offsets 0, 2 and 4. The
    // limit of 100 ends the loop if an empty match ever fails to advance.
    EXPECT_EQ(n, 3);  // advances by whole characters
    EXPECT_FALSE(Regex("a").find("", 0));
    // A start offset beyond the end of the text is answered with no match, not an error.
    EXPECT_FALSE(Regex("a").find("a", 2));
}

TEST(Regex, ReachingTheMatchLimitCountsAsNoMatch) {
    // Catastrophic backtracking: without the limit this would run for ages.
    const Regex re("(a+)+$");
    // The final "b" rules out a match at the end, so the engine tries every way of dividing the 40
    // letters between the two nested repeats, which doubles with each added letter.
    const std::string subject = std::string(40, 'a') + "b";
    EXPECT_FALSE(re.find(subject));
    int calls = 0;
    re.for_each(subject, [&](const Match&) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);
    // The same pattern still matches where it can.
    EXPECT_TRUE(re.is_match("aaaa"));
}

TEST(MatchBudget, AnExhaustedBudgetMeansNoMatchUntilItEnds) {
    // A lazy gap after each of many starts: quadratic without the budget.
    std::string subject;
    // Each repeat looks like the start of a name, but no rating ever follows, so every one of the
    // 50,000 starts would search through the rest of the text.
    for (int i = 0; i < 50'000; ++i) subject += "fontHeadlineSmall>ab</";
    // Fetched before the budget begins, so a first-use compile is not charged to the 20
    // milliseconds.
    const Regex& re = fallback_name_rating_re();
    {
        const MatchBudget budget(std::chrono::milliseconds(20));
        EXPECT_FALSE(re.find(subject));
        EXPECT_TRUE(MatchBudget::exhausted());
        EXPECT_FALSE(aria_label_re().find("aria-label=\"x\""));  // every pattern, until the budget ends
    }
    EXPECT_FALSE(MatchBudget::exhausted());
    EXPECT_TRUE(aria_label_re().find("aria-label=\"x\""));
}

// The budget takes its clock as a plain function, which cannot capture anything, so the time it
// reports lives in a variable at namespace scope.
std::chrono::nanoseconds g_pattern_cpu_time{0};
std::chrono::nanoseconds fake_pattern_cpu_time() { return g_pattern_cpu_time; }

TEST(MatchBudget, IsCheckedBeforeEveryMatchCallNotOnlyInLazyGaps) {
    // A page can spend its time in many cheap calls of patterns without a
    // lazy gap; the budget must see that too.
    g_pattern_cpu_time = {};
    const MatchBudget budget(std::chrono::seconds(1), fake_pattern_cpu_time);
    g_pattern_cpu_time = std::chrono::milliseconds(999);
    EXPECT_TRUE(aria_label_re().find("aria-label=\"x\""));
    EXPECT_FALSE(MatchBudget::exhausted());
    // The next call may still match, because a recent clock reading can be reused. The loop
    // therefore repeats a cheap search until the new time is noticed, with an upper bound so that
    // a missed check fails instead of hanging.
    g_pattern_cpu_time = std::chrono::seconds(3);
    // The CPU clock is read at most every few milliseconds of wall time.
    for (int i = 0; i < 1'000'000 && !MatchBudget::exhausted(); ++i) (void)aria_label_re().find("aria-label=\"x\"");
    EXPECT_TRUE(MatchBudget::exhausted());
    EXPECT_FALSE(aria_label_re().find("aria-label=\"x\""));
}

TEST(MatchBudget, NestedBudgetsKeepTheOutermost) {
    std::string subject;
    for (int i = 0; i < 50'000; ++i) subject += "fontHeadlineSmall>ab</";
    const MatchBudget outer(std::chrono::milliseconds(20));
    {
        // An inner budget must not extend the outer one. If this hour replaced the 20
        // milliseconds, the search below would run on far past the outer limit.
        const MatchBudget inner(std::chrono::hours(1));
        EXPECT_FALSE(fallback_name_rating_re().find(subject));
    }
    // Exhaustion belongs to the outer budget, so it outlasts the inner one's scope.
    EXPECT_TRUE(MatchBudget::exhausted());
}

}  // namespace
}  // namespace korvessa::scanner::parser
