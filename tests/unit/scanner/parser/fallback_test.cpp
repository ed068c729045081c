/*
 * Checks the reading of a whole page that is not divided into cards. Several strategies are tried
 * in order on the same page, and the first to find a business supplies the whole list. Ratings and
 * counts it lacks are then filled in from a map of names to ratings built from headlines and the
 * rating markup after them. Most checks compare the list of names, order included, through
 * names_of.
 */
#include "scanner/parser/fallback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa::scanner::parser {
namespace {

std::vector<std::string> names_of(const std::vector<models::TopResult>& list) {
    std::vector<std::string> names;
    for (const auto& r : list) names.push_back(r.name);
    return names;
}

using Names = std::vector<std::string>;

// The headlines would give two businesses, but the label strategy has already found one, so they
// are not added to the list.
TEST(Fallback, FirstStrategyThatFindsABusinessDecides) {
    const std::string page =
        "<a aria-label=\"Solo Cafe\n4.5 (10)\"></a>"
        "<div class=\"fontHeadlineSmall\">Other One</div><div class=\"fontHeadlineSmall\">Other Two</div>";
    const auto list = extract_results_fallback(page);
    ASSERT_EQ(names_of(list), Names{"Solo Cafe"});
    EXPECT_EQ(list[0].rating, 4.5);
    EXPECT_EQ(list[0].review_count, 10);
}

TEST(Fallback, EachStrategyOnItsOwnMarkup) {
    // Each page carries the markup of one strategy, so an earlier one cannot hide a failure in it.
    // In the raw string literal the label holds a backslash and an n rather than a line feed, and
    // that form must be read too.
    const struct {
        const char* what;
        std::string page;
        Names names;
    } cases[] = {
        {"label with line feed", "<a aria-label=\"Solo Cafe\n4,5 (1.234)\">", {"Solo Cafe"}},
        {"second label form", "<a aria-label=\"Acme Dental\n4.8 stars 77 reviews\">", {"Acme Dental"}},
        {"headlines",
         "<div class=\"x hfpxzc\"> Harbor Books </div><h3 class=\"fontHeadlineSmall\">Ye Olde Pub</h3>",
         {"Harbor Books", "Ye Olde Pub"}},
        {"data-item-id",
         "<div data-item-id=\"x\"><a aria-label=\"Harbor Books 4.5 stars\"></a></div>",
         {"Harbor Books"}},
        {"label with digit line", R"(<a aria-label="Acme Dental\n4">)", {"Acme Dental"}},
        {"result section",
         "<div jsaction=\"pane.resultSection.click\" aria-label=\"Corner Deli (Midtown)\">",
         {"Corner Deli"}},
        {"article label", "<div aria-label=\"Lakeside Inn 4.2\" role=\"article\">", {"Lakeside Inn"}},
        {"data-item-id label must be on the same line",
         "<div data-item-id=\"x\">\n<a aria-label=\"Harbor Books\">",
         {}},
        {"nothing", "<html><body>no results</body></html>", {}},
        {"empty page", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(extract_results_fallback(c.page)), c.names) << c.what;
}

TEST(Fallback, RatingMapFillsMissingValues) {
    // Strategy 1 without a count takes the count of the map and keeps its own rating.
    const std::string page =
        "<a aria-label=\"Solo Cafe\n4.5\"></a>"
        "<div class=\"fontHeadlineSmall\">Solo Cafe</div><span aria-label=\"4.1 stars 321 reviews\"></span>";
    const auto list = extract_results_fallback(page);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rating, 4.5);
    EXPECT_EQ(list[0].review_count, 321);
}

// Solo Cafe is rated twice and the later pair, 3.9 with 200, replaces 4.1 with 100. The list
// itself works the other way round: the repeated headline adds no second entry.
TEST(Fallback, RatingMapKeepsTheLastLabelMatchAndIgnoresLaterPatterns) {
    const std::string page =
        "<div class=\"fontHeadlineSmall x\">Solo Cafe</div><span aria-label=\"4.1 (100)\"></span>"
        "<div class=\"fontHeadlineSmall x\">Solo Cafe</div><span aria-label=\"3.9 (200)\"></span>"
        "<div class=\"fontHeadlineSmall x\">Other Place</div><span class=\"ZkP5Je\" aria-label=\"2.0 "
        "(5)\"></span>";
    const auto list = extract_results_fallback(page);
    ASSERT_EQ(names_of(list), (Names{"Solo Cafe", "Other Place"}));
    EXPECT_EQ(list[0].rating, 3.9);
    EXPECT_EQ(list[0].review_count, 200);
    EXPECT_EQ(list[1].rating, 2.0);
    EXPECT_EQ(list[1].review_count, 5);
}

// The comma in 4,5 is read as a decimal point and the dots in the count as grouping. The unusable
// count does not take the rating with it.
TEST(Fallback, SpanRatingsAndTheirReadings) {
    const std::string page =
        "<div class=\"fontHeadlineSmall\">Solo Cafe</div>"
        "<span class=\"MW4etd\">4,5</span><span class=\"UY7F9\">(9.999.999.999)</span>";
    const auto list = extract_results_fallback(page);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rating, 4.5);
    EXPECT_EQ(list[0].review_count, std::nullopt);  // beyond 32 bits
}

// SOLO CAFE! and Solo Cafe share the key "solo cafe", so the second entry is dropped along with
// its 3.0 and 5.
TEST(Fallback, DuplicatesKeepTheFirstEntry) {
    const std::string page =
        "<a aria-label=\"Solo Cafe\n4.5 (10)\"></a><a aria-label=\"SOLO CAFE!\n3.0 (5)\"></a>";
    const auto list = extract_results_fallback(page);
    ASSERT_EQ(names_of(list), Names{"Solo Cafe"});
    EXPECT_EQ(list[0].rating, 4.5);
}

// The last resort takes plain labels, so it is guarded twice. The page must show a sign of being a
// result page, and the label must look like a name: no interface text, no leading digit, no
// lower-case start. Short capitals such as KFC pass, longer ones do not. Had ACME PLUMBING been
// accepted, it would have come first and pushed out Acme Plumbing, which has the same key.
TEST(Fallback, GenericLabelsNeedAPageSignatureAndPassTheirFilters) {
    const std::string labels =
        "<a aria-label=\"Open now\"></a><a aria-label=\"Tap to call\"></a><a aria-label=\"Scroll to "
        "top\"></a>"
        "<a aria-label=\"9 Lives Cafe\"></a><a aria-label=\"lowercase cafe\"></a><a aria-label=\"KFC\"></a>"
        "<a aria-label=\"ACME PLUMBING\"></a><a aria-label=\"Acme Plumbing\"></a><a aria-label=\"Menu\"></a>"
        "<a aria-label=\"\u00C9COLE\"></a><a aria-label=\"\u00C4rzte Zentrum\"></a>"
        "<a aria-label=\"Bob's Diner (Downtown)\"></a><a aria-label=\"KFC\"></a>";
    EXPECT_EQ(names_of(extract_results_fallback(labels)), Names{});
    const Names expected{"KFC", "Acme Plumbing", "\u00C4rzte Zentrum", "Bob's Diner"};
    // Each signature is appended alone, so any single one must be enough to let the labels
    // through.
    for (const char* signature :
         {"<p>4 stars</p>", "<i role=\"article\"></i>", "<i data-result-index=\"1\"></i>",
          "<script>c='fontHeadlineSmall'</script>", "<script>c='hfpxzc'</script>", "<p>(12 reviews)</p>",
          "<p>4,5 \u00E9toiles</p>"}) {
        EXPECT_EQ(names_of(extract_results_fallback(labels + signature)), expected) << signature;
    }
}

// The page does hold an id, coordinates, a category and an address, but nothing encloses them
// together with the label, and the fallback must not attach them to the name.
TEST(Fallback, EntriesCarryOnlyNameRatingAndCount) {
    const std::string page =
        "<a class=\"hfpxzc\" href=\"https://m/@40.7,-74.0/data=!1s0x1a2b3c%3A0x4d5e6f\"></a>"
        "<a aria-label=\"Solo Cafe\n4.5 (10)\"></a><div class=\"W4Efsd\">Cafe \u00B7 1 Main St</div>";
    const auto list = extract_results_fallback(page);
    ASSERT_EQ(list.size(), 1u);
    const auto& r = list[0];
    EXPECT_FALSE(r.place_id || r.place_url || r.domain || r.address || r.category || r.latitude ||
                 r.longitude);
}

}  // namespace
}  // namespace korvessa::scanner::parser
