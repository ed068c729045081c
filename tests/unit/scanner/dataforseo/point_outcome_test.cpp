/*
 * Checks how one finished service task turns into the outcome stored for one point. The helpers
 * build a SerpTask in memory, and task_result_to_point takes it with the point's index, the
 * envelope's cost and the business name to look for. The tests then read back rank, found flag,
 * listed places, cost and error. Later tests convert a single item with top_result_from_item and
 * check how outside texts are cleaned and cut.
 */
#include "scanner/dataforseo/point_outcome.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace korvessa::scanner::dataforseo {
namespace {

SerpItem item(std::string title, std::string type = "maps_search") {
    SerpItem i;
    i.type = std::move(type);
    i.title = std::move(title);
    return i;
}

// The task carries one result that holds the given items, so done_task({}) means a search that ran
// and found nothing, not a task whose result is absent.
SerpTask done_task(std::vector<SerpItem> items, double cost = 0.0) {
    SerpTask t;
    t.id = "task-1";
    t.status_code = 20000;
    t.cost = cost;
    t.result = std::vector<SerpTaskResult>{SerpTaskResult{std::move(items)}};
    return t;
}

TEST(TaskResult, OnlyMapsSearchItemsAreListedAndCounted) {
    // Positions are counted after the filter, and the type must match exactly: the paid item and
    // "Maps_Search" drop out, leaving Nearby 1, Other 2, ACME 3. The name matches although case,
    // comma and full stop differ.
    auto o = task_result_to_point(
        done_task({item("Ad Corp", "maps_paid_item"), item("Nearby"), item("x", "Maps_Search"), item("Other"),
                   item("ACME Plumbing, Inc.")}),
        4, 0.002, "Acme Plumbing Inc");
    EXPECT_EQ(o.point_index, 4u);
    EXPECT_FALSE(o.error);
    EXPECT_TRUE(o.found);
    EXPECT_EQ(o.rank, 3u);
    ASSERT_EQ(o.top_results.size(), 3u);
    EXPECT_EQ(o.top_results[0].name, "Nearby");
    EXPECT_FALSE(o.transient);
    EXPECT_FALSE(o.pending);
}

TEST(TaskResult, MatchBeyondTwentyIsFoundWithoutRank) {
    std::vector<SerpItem> items;
    // Twenty-four fillers push the two pizza entries to positions 25 and 26, past the twenty that
    // are listed, so the business is found but gets no rank.
    for (int i = 1; i <= 24; ++i) items.push_back(item("Place " + std::to_string(i)));
    items.push_back(item("Joe&#39;s Pizza &amp; Grill"));
    items.push_back(item("Joes Pizza Grill"));
    auto o = task_result_to_point(done_task(items), 0, 0, "joes pizza grill");
    EXPECT_TRUE(o.found);
    EXPECT_FALSE(o.rank);
    ASSERT_EQ(o.top_results.size(), 20u);
    EXPECT_EQ(o.top_results.back().name, "Place 20");
}

TEST(TaskResult, FirstMatchDecides) {
    // Positions 2 and 3 both match once case and punctuation are set aside; the earlier one gives
    // the rank.
    auto o = task_result_to_point(done_task({item("Cafe"), item("Bakery"), item("bakery!")}), 0, 0, "BAKERY");
    EXPECT_EQ(o.rank, 2u);
}

TEST(TaskResult, EmptyKeyMatchesFirstEmptyTitle) {
    // A name of punctuation alone reduces to an empty key, and so does "!!!" at position 2, which
    // therefore matches before the empty title at 3.
    auto o = task_result_to_point(done_task({item("Cafe"), item("!!!"), item("")}), 0, 0, "...");
    EXPECT_EQ(o.rank, 2u);
}

TEST(TaskResult, NoMatchAndNoItems) {
    auto none = task_result_to_point(done_task({item("Cafe")}), 0, 0, "Bakery");
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(none.rank);

    // An empty item list is a valid answer with no places, unlike the absent results in
    // FailedTasks, which are errors.
    auto empty = task_result_to_point(done_task({}), 0, 0, "Bakery");
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.top_results.empty());
}

TEST(TaskResult, FailedTasks) {
    SerpTask queued;
    queued.id = "abc";
    queued.status_code = 40602;
    queued.status_message = "Task In Queue.";
    // A queued task still fills in the error text, so callers must look at pending to tell waiting
    // from failure. The task has no cost of its own, hence the 0.001 passed in.
    auto p = task_result_to_point(queued, 7, 0.001, "x");
    EXPECT_EQ(p.error, "DataForSEO task abc error 40602: Task In Queue.");
    EXPECT_TRUE(p.pending);
    EXPECT_FALSE(p.transient);
    EXPECT_EQ(p.cost, 0.001);

    // Only the code changes here, so pending follows from 40602 and not from the message.
    queued.status_code = 40501;
    EXPECT_FALSE(task_result_to_point(queued, 7, 0, "x").pending);

    SerpTask no_result = done_task({});
    // A success code without usable data takes three forms: no result list, an empty list, and a
    // first result without items. They share one error.
    no_result.result.reset();
    EXPECT_EQ(task_result_to_point(no_result, 0, 0, "x").error,
              "DataForSEO returned no result for task task-1");
    no_result.result = std::vector<SerpTaskResult>{};
    EXPECT_EQ(task_result_to_point(no_result, 0, 0, "x").error,
              "DataForSEO returned no result for task task-1");
    no_result.result = std::vector<SerpTaskResult>{SerpTaskResult{}};
    auto o = task_result_to_point(no_result, 0, 0, "x");
    EXPECT_EQ(o.error, "DataForSEO returned no result for task task-1");
    EXPECT_FALSE(o.pending);
}

TEST(TaskResult, CostFallsBackToTheEnvelope) {
    EXPECT_EQ(task_result_to_point(done_task({}, 0.0), 0, 0.002, "x").cost, 0.002);
    EXPECT_EQ(task_result_to_point(done_task({}, 0.0015), 0, 0.002, "x").cost, 0.0015);
    // NaN compares unequal to zero, so a plain test for zero would let it through as a cost.
    EXPECT_EQ(task_result_to_point(done_task({}, std::nan("")), 0, 0.002, "x").cost, 0.002);
}

TEST(TaskResult, ItemBecomesTopResult) {
    SerpItem i = item("Acme");
    // The signed 32-bit maximum is 2147483647; a plain narrowing of 3000000000 would wrap to a
    // negative count, so the count is left empty instead.
    i.rating = Rating{std::nullopt, 3000000000LL};
    i.url = "https://maps.example/acme";
    i.domain = "acme.com";
    i.place_id = "p1";
    i.address = "1 Main";
    i.category = "Plumber";
    i.latitude = 1.5;
    i.longitude = -2.5;
    auto r = top_result_from_item(i);
    EXPECT_FALSE(r.rating);
    EXPECT_FALSE(r.review_count);  // beyond 32 bits
    EXPECT_EQ(r.place_url, "https://maps.example/acme");
    EXPECT_EQ(r.domain, "acme.com");
    EXPECT_EQ(r.latitude, 1.5);

    i.rating = Rating{std::nullopt, 120};
    EXPECT_EQ(top_result_from_item(i).review_count, 120);
    i.rating = Rating{4.5, std::nullopt};
    EXPECT_EQ(top_result_from_item(i).rating, 4.5);
}

// The service's names and addresses reach the database, the front end and
// agents: control and direction characters out, lengths bounded; a name
// cleaned so still matches the project's business.
TEST(TaskResult, TheServicesTextsAreCleanedAndBounded) {
    SerpItem dirty = item("Joe's\x1b[2J \xE2\x80\xAEPizza\r\n");
    // The explicit length 11 keeps the embedded NUL and what follows; without it the string would
    // end after "1 Main".
    dirty.address = std::string("1 Main\0 St\x07", 11);
    dirty.category = "Pizza\xC2\x9B" "restaurant";
    dirty.domain = "joes.example\n";
    dirty.url = "https://maps.example/joes\x1b";
    // The literal is split because a hex escape swallows the hex digits after it, and the 1 would
    // become part of \xA6.
    dirty.place_id = "p\xE2\x81\xA6" "1";
    SerpItem huge = item(std::string(600 * 1024, 'n'));
    huge.address = std::string(600 * 1024, 'a');
    // The key contains "[2j" because cleaning removes the escape byte but leaves the printable
    // rest of the sequence in the name.
    auto o = task_result_to_point(done_task({huge, dirty}), 0, 0, "joe's[2j pizza");
    ASSERT_EQ(o.top_results.size(), 2u);
    EXPECT_EQ(o.rank, 2u);
    EXPECT_EQ(o.top_results[0].name, std::string(util::kOutsideNameMaxChars, 'n'));
    EXPECT_EQ(o.top_results[0].address, std::string(util::kOutsideAddressMaxChars, 'a'));
    const auto& r = o.top_results[1];
    EXPECT_EQ(r.name, "Joe's[2J Pizza");
    EXPECT_EQ(r.address, "1 Main St");
    EXPECT_EQ(r.category, "Pizzarestaurant");
    EXPECT_EQ(r.domain, "joes.example");
    EXPECT_EQ(r.place_url, "https://maps.example/joes");
    EXPECT_EQ(r.place_id, "p1");

    SerpTask failed;
    failed.id = "t\x1b]0;x\x07";
    failed.status_code = 40501;
    // The bound applies to the cleaned message: CR LF becomes one space, the override vanishes,
    // and the 12 characters of "Bad request " leave the rest of the room for x. The prefix with id
    // and code is not counted.
    failed.status_message = "Bad\r\nrequest \xE2\x80\xAE" + std::string(1000, 'x');
    EXPECT_EQ(task_result_to_point(failed, 0, 0, "x").error,
              "DataForSEO task t]0;x error 40501: Bad request " +
                  std::string(util::kOutsideMessageMaxChars - std::string("Bad request ").size(), 'x'));
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo
