/*
 * Checks how the businesses seen across a scan's grid points are gathered into one ranked list,
 * and how one of them is found again by name. The helpers build scan points from short lists of
 * results, grid_competitors merges them by place id, and ids reduces the outcome to its order.
 */
#include "reports/score/business_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa::reports {
namespace {

models::TopResult top(std::string name, std::optional<std::string> place_id,
                      std::optional<double> rating = {}) {
    models::TopResult t;
    t.name = std::move(name);
    t.place_id = std::move(place_id);
    t.rating = rating;
    return t;
}

models::ScanResult point(std::vector<models::TopResult> tops) {
    models::ScanResult r;
    r.top_results = std::move(tops);
    return r;
}

// Comparing ids alone lets the order tests ignore names, ratings and counts.
std::vector<std::string> ids(const std::vector<ScanBusiness>& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b.place_id);
    return out;
}

// `n` points listing the business once each.
void add_points(std::vector<models::ScanResult>& results, const models::TopResult& t, int n) {
    for (int i = 0; i < n; ++i) results.push_back(point({t}));
}

TEST(GridCompetitors, NothingWithoutPlaceIds) {
    EXPECT_TRUE(grid_competitors({}).empty());
    EXPECT_TRUE(grid_competitors({point({top("Bare", std::nullopt), top("Bare 2", std::nullopt)})}).empty());
}

TEST(GridCompetitors, CountsOncePerPointWithinTheFirstTwenty) {
    std::vector<models::TopResult> list;
    // These twenty have no place id and cannot be listed, yet they still take up the first twenty
    // positions, so the entry after them is too late to count.
    for (int i = 0; i < 20; ++i) list.push_back(top("n" + std::to_string(i), std::nullopt));
    list.push_back(top("Rank 21", "late"));
    std::vector<models::ScanResult> results = {point(list)};
    EXPECT_TRUE(grid_competitors(results).empty());

    // "twice" is listed twice at one point: one point; "a" at two points beats it.
    results = {point({top("Twice", "twice", 5.0), top("Twice", "twice", 5.0), top("A", "a")}),
               point({top("A", "a")})};
    // Counting the repeat would give both two points, and the 5.0 rating would then put "twice"
    // ahead of the unrated "a".
    EXPECT_EQ(ids(grid_competitors(results)), (std::vector<std::string>{"a", "twice"}));
}

TEST(GridCompetitors, OrderByPointsThenRatingThenFirstSeen) {
    std::vector<models::ScanResult> results;
    add_points(results, top("Few", "few", 5.0), 12);
    add_points(results, top("Many", "many"), 30);
    add_points(results, top("Unrated 1", "u1"), 9);
    add_points(results, top("Rated 4.1", "r41", 4.1), 9);
    add_points(results, top("Rated 4.5", "r45", 4.5), 9);
    add_points(results, top("Rated 4.8", "r48", 4.8), 9);
    add_points(results, top("Unrated 2", "u2"), 9);
    add_points(results, top("Equal A", "ea", 4.5), 9);
    // 30 points without a rating beat 12 points at 5.0. Among those with 9 points, r45 precedes ea
    // at the same 4.5 because it was seen first, and unrated ones come last.
    EXPECT_EQ(ids(grid_competitors(results)),
              (std::vector<std::string>{"many", "few", "r48", "r45", "ea", "r41", "u1", "u2"}));
}

TEST(GridCompetitors, ValuesComeFromTheFirstOccurrence) {
    auto first = top("First Name", "p", 4.0);
    first.review_count = 10;
    first.category = "Plumber";
    auto later = top("Later Name", "p", 5.0);
    later.review_count = 99;
    const auto list = grid_competitors({point({first}), point({later})});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (ScanBusiness{"p", "First Name", 4.0, 10, "Plumber"}));
}

TEST(FindBusinessByName, UsesTheSharedNameKey) {
    const std::vector<ScanBusiness> list = {{"a", "Acme Drains", {}, {}, {}},
                                            {"b", "Joe's Plumbing & Heating", {}, {}, {}}};
    // Case, extra spaces, the curly apostrophe and the missing ampersand make no difference, but
    // dropping the "s" of "Joe's" does.
    EXPECT_EQ(find_business_by_name(list, "  JOE’S plumbing   heating")->place_id, "b");
    EXPECT_FALSE(find_business_by_name(list, "Joe Plumbing"));
    EXPECT_FALSE(find_business_by_name(list, "!!!"));  // empty key matches nothing
}

}  // namespace
}  // namespace korvessa::reports
