// Point searches with the real Chromium against the loopback Maps fixture.
#include "scanner/browser/search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "browser_env.hpp"
#include "scanner/browser/page_prep.hpp"
#include "support/maps_fixture_server.hpp"

namespace korvessa::scanner::browser {
namespace {

using nlohmann::json;
using testsupport::MapsFixtureServer;

// The search resumes one character past each hit, not past the whole needle, so overlapping
// matches count too: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Shorter scroll waits than the real ones (the fixture page is quick).
SearchTimings quick_timings() {
    // Fields not set below keep the defaults of SearchTimings, so a new timing reaches these tests
    // with its default value until it is shortened here.
    SearchTimings t;
    // A busy machine may need longer for the page after a consent click.
    t.feed.consent_pause = Millis{1500};
    t.feed.second_wait = Millis{5000};
    t.feed.settle_limit = Millis{1500};
    t.feed.scroll_window = Millis{400};
    t.feed.scroll_poll = Millis{100};
    t.feed.final_pause = Millis{200};
    t.point_deadline = Millis{60'000};  // generous: test machines may be busy
    return t;
}

// One browser for the suite, pointed at the fixture through the environment.
class SearchSuite : public ::testing::Test {
   protected:
    static inline MapsFixtureServer* server = nullptr;
    static inline it::TestProfiles* profiles = nullptr;
    // Stays null when the browser fails to launch. Both SetUp and the teardown check it for that
    // reason.
    static inline SearchExecutor* executor = nullptr;

    // The order matters: the server must be running before its addresses can be put in the
    // environment, and the profile store must exist before a browser can be given a new profile
    // path.
    static void SetUpTestSuite() {
        server = new MapsFixtureServer();
        profiles = new it::TestProfiles("search");
        ::setenv(kMapsBaseUrlEnv, server->base_url().c_str(), 1);
        ::setenv(kConsentBaseUrlEnv, server->consent_base_url().c_str(), 1);
        // The addresses are taken over into a value here, which the executor gets below. That is
        // why both variables can be unset straight away, before any test runs.
        const Endpoints endpoints = Endpoints::from_environment();
        ::unsetenv(kMapsBaseUrlEnv);
        ::unsetenv(kConsentBaseUrlEnv);
        auto browser = launch_browser(profiles->store().new_profile_path(ProfilePool::scanner),
                                      std::string(it::kChromium));
        // A failed assertion only returns from this function. The executor is then still null,
        // while the server and the profiles are still freed by the teardown.
        ASSERT_TRUE(browser) << browser.error().message;
        // The last argument is the folder where DumpGoesToThePrivateFolder later looks for the
        // dumped page.
        executor = new SearchExecutor(std::move(*browser), SearchSettings{0, 0, false}, endpoints,
                                      quick_timings(), profiles->base());
    }
    static void TearDownTestSuite() {
        if (executor) {
            // Copied out first, because the executor is moved away on the next line and can no
            // longer be asked for its folder.
            const auto dir = executor->browser().profile_dir();
            // The browser is shut down before its profile folder is removed, so that it is not
            // still writing there. The move empties the executor but not the heap object holding
            // it, hence the delete further down.
            shutdown_search_executor(std::move(*executor), "scan_complete scan_id=suite");
            remove_profile_dir(dir, "scan_id=suite");
            delete executor;
        }
        delete profiles;
        delete server;
    }

    // A fatal failure in SetUp keeps the test body from running, so the bodies may use the
    // executor without checking it for null.
    void SetUp() override { ASSERT_NE(executor, nullptr) << "the suite's browser did not start"; }

    // Fixes the business name and the scan id that the tests later look for in pages, log lines
    // and results. Tests call it from several threads at once, all on the one shared executor.
    // Without a parser argument an empty PageParser is passed, and those tests read the page's
    // HTML instead.
    static PointSearchOutcome search(const std::string& keyword, double lat, double lng, bool center = false,
                                     const PageParser& parser = {}) {
        return search_at_point(*executor,
                               PointQuery{lat, lng, keyword, "Blue Bottle Coffee", "scan-1", center, std::nullopt}, parser);
    }

    // Open page targets whose address mentions `needle`, once closing pages
    // have had up to 5 s to go (Page.close answers before the tab is gone).
    static std::size_t open_pages_with(const std::string& needle) {
        std::size_t n = 0;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto targets = executor->browser().connection()->call("Target.getTargets");
            // Reset on each try, so the result is the count of the last look and not a sum over
            // all of them. With 50 tries and 100 ms between them, a page that stays open costs the
            // full wait and is then reported.
            n = 0;
            if (targets)
                for (const auto& t : (*targets)["targetInfos"])
                    if (t["type"] == "page" && t["url"].get<std::string>().find(needle) != std::string::npos)
                        ++n;
            if (n == 0) break;
            std::this_thread::sleep_for(Millis{100});
        }
        return n;
    }
};

// Runs three searches at the same time in one browser and checks that nothing leaks between them:
// each point must get its own result, its own page address and its own position as seen by the
// page.
TEST_F(SearchSuite, SearchesGridPointsAtOnceWithTheirOwnGeolocation) {
    it::Lines lines;
    const std::vector<std::pair<double, double>> points = {
        {40.7128, -74.006}, {40.7218, -74.006}, {40.7128, -73.994}};
    // The server is shared by the suite and may already hold reports from other tests. Everything
    // before this count is ignored below.
    const std::size_t geo_before = server->geo_reports().size();
    std::vector<std::future<PointSearchOutcome>> running;
    for (std::size_t i = 0; i < points.size(); ++i)
        running.push_back(std::async(std::launch::async, [&, i] {
            return search("coffee shop", points[i].first, points[i].second, i == 0);
        }));
    std::vector<PointSearchOutcome> outcomes;
    // The futures are read in the order they were started, so outcomes[i] belongs to points[i]
    // whichever search finishes first.
    for (auto& f : running) outcomes.push_back(f.get());

    std::set<std::string> ids;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& o = outcomes[i];
        ASSERT_FALSE(o.result.error) << *o.result.error;
        EXPECT_FALSE(o.abandoned);
        // Exact comparison of doubles is fine here, since the coordinate should come back as it
        // was passed in, without any arithmetic on it.
        EXPECT_EQ(o.result.latitude, points[i].first);
        EXPECT_EQ(o.result.is_center, i == 0);
        EXPECT_EQ(o.result.scan_id, "scan-1");
        ids.insert(o.result.id);
        ASSERT_TRUE(o.html);
        const std::string& html = *o.html;
        EXPECT_TRUE(html.starts_with("<!DOCTYPE html><html")) << html.substr(0, 80);
        // The HTML is serialised text, in which an ampersand in a name appears as "&amp;". A name
        // containing one is therefore looked up in its escaped form.
        for (const auto& card : MapsFixtureServer::organic_cards())
            EXPECT_NE(html.find(card.name.find('&') == std::string::npos ? card.name : "Pine &amp; Crane"),
                      std::string::npos)
                << card.name << " missing: the feed was not scrolled far enough";
        for (const auto& name : MapsFixtureServer::sponsored_names())
            EXPECT_NE(html.find(name), std::string::npos);
        // An exact count catches cards written twice as well as missing ones. The fixture has 20
        // organic cards, as the parser test below confirms, which leaves room for three more,
        // sponsored ones among them.
        EXPECT_EQ(occurrences(html, "role=\"article\""), 23u);
        // The first-line label form keeps its line feed, and cards stay one per line.
        EXPECT_NE(html.find("aria-label=\"Joe's Corner Cafe\n3.9 (1,293)\""), std::string::npos);
        EXPECT_NE(
            html.find(
                "\n<div class=\"Nv2PK THOPZb\" role=\"article\"><span class=\"jHLihd\">Sponsored</span>"),
            std::string::npos);
    }
    // A set drops duplicates, so three entries for three searches means that no two results share
    // an id.
    EXPECT_EQ(ids.size(), 3u);

    // The pages report to the server on their own schedule, so a finished search does not prove
    // that its report has arrived. With 2 earlier reports, this waits for a total of 5.
    ASSERT_TRUE(server->wait_for_geo_reports(geo_before + 3, std::chrono::seconds(10)));
    auto reports = server->geo_reports();
    for (const auto& point : points) {
        // The search begins at the first report of this test. A report left by another test at the
        // same coordinates, such as the dump test's 40.7128, -74.006, can't satisfy it.
        auto hit = std::find_if(
            reports.begin() + static_cast<long>(geo_before), reports.end(),
            [&](const auto& r) { return r.latitude == point.first && r.longitude == point.second; });
        ASSERT_NE(hit, reports.end()) << point.first << "," << point.second;
        EXPECT_EQ(hit->accuracy, 100.0);
        EXPECT_TRUE(hit->error.empty()) << hit->error;
        EXPECT_NE(std::find(kUserAgents.begin(), kUserAgents.end(), hit->user_agent), kUserAgents.end())
            << hit->user_agent;
    }
    // Counts over all requests the server has seen. That works because no other test in the suite
    // searches for "coffee shop"; a new test reusing that keyword at one of these points would
    // upset the total of three.
    std::size_t matched_targets = 0;
    for (const auto& r : server->page_requests())
        for (const auto& [lat, lng] : points)
            if (r.target ==
                "/maps/search/coffee%20shop/@" + coordinate_text(lat) + "," + coordinate_text(lng) + ",14z")
                ++matched_targets;
    EXPECT_EQ(matched_targets, 3u);
    EXPECT_EQ(open_pages_with("coffee"), 0u);  // every search closed its page
    EXPECT_TRUE(lines.contains("[Scan] Navigating to: " + executor->endpoints().maps_base_url +
                               "/maps/search/coffee%20shop/@40.7128,-74.006,14z (center=true)"));
    EXPECT_FALSE(lines.contains("Warning: Could not find results feed element"));
    EXPECT_TRUE(lines.contains("Scroll 4 result: "));
}

TEST_F(SearchSuite, ConsentOverlaysAreDismissed) {
    struct Case {
        std::string keyword;
        // Two cases expect the "Accept all" line and two the "Reject all" line, so the log alone
        // can't tell which button was pressed. The value recorded by the server differs for each
        // case and settles it.
        std::string clicked_line;
        std::string recorded;
    } cases[] = {
        {"consent-reject bakery", "Dismissed consent overlay by clicking: Reject all", "reject"},
        {"consent-accept bakery", "Dismissed consent overlay by clicking: Accept all", "accept"},
        {"consent-label bakery", "Dismissed consent overlay by clicking: Accept all", "accept-label"},
        {"consent-redirect bakery", "Dismissed consent overlay by clicking: Reject all", "form-reject"},
    };
    it::Lines lines;
    std::vector<std::future<PointSearchOutcome>> running;
    // The index is added to the latitude, so the four searches run at 48.85, 49.85, 50.85 and
    // 51.85 and no two share a point.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        running.push_back(
            std::async(std::launch::async, [&, i] { return search(cases[i].keyword, 48.85 + i, 2.35); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto o = running[i].get();
        ASSERT_FALSE(o.result.error) << cases[i].keyword << ": " << *o.result.error;
        ASSERT_TRUE(o.html);
        EXPECT_NE(o.html->find("Blue Bottle Coffee"), std::string::npos) << cases[i].keyword;
        // The results being present is not enough, as they could sit beneath an overlay that is
        // still open. The overlay element itself must be gone from the page that was read.
        EXPECT_EQ(o.html->find("id=\"consent\""), std::string::npos) << cases[i].keyword;
    }
    // Read only after every future has been collected, when all four searches have ended and their
    // clicks have been made.
    auto clicks = server->consent_clicks();
    for (const auto& c : cases) {
        EXPECT_TRUE(lines.contains(c.clicked_line)) << c.keyword;
        EXPECT_NE(std::find(clicks.begin(), clicks.end(), c.recorded), clicks.end()) << c.keyword;
    }
    // The reject button wins over the accept button on the same overlay:
    // the only plain "accept" comes from the accept-only overlay.
    EXPECT_EQ(std::count(clicks.begin(), clicks.end(), "accept"), 1);
}

TEST_F(SearchSuite, ConsentThatStaysFailsThePointAndClosesItsPage) {
    const std::vector<std::string> keywords = {"consent-stuck bakery", "consent-hostonly bakery"};
    std::vector<std::future<PointSearchOutcome>> running;
    // The lambda captures a reference to the vector's element, not to a loop copy. The vector is
    // declared before the futures, so it outlives the searches that read from it.
    for (const auto& keyword : keywords)
        running.push_back(std::async(std::launch::async, [&keyword] { return search(keyword, 50.1, 8.6); }));
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        const auto& keyword = keywords[i];
        auto o = running[i].get();
        ASSERT_TRUE(o.result.error) << keyword;
        EXPECT_EQ(*o.result.error, kConsentErrorText);
        // The point fails with its own error before the deadline runs out. A search cut off by the
        // deadline would be marked as abandoned.
        EXPECT_FALSE(o.abandoned);
        EXPECT_FALSE(o.html);
        EXPECT_FALSE(o.result.found);
        EXPECT_TRUE(o.result.top_results.empty());
        // Only the part before the space is looked for, here "consent-stuck" or
        // "consent-hostonly". In a page address the space is written as %20, so the whole keyword
        // would not match even with the page still open.
        EXPECT_EQ(open_pages_with(keyword.substr(0, keyword.find(' '))), 0u) << keyword;
    }
}

// A missing feed is only worth a warning: the search goes on, returns the page with no cards in it
// and reports no error.
TEST_F(SearchSuite, PageWithoutFeedIsReadAnyway) {
    it::Lines lines;
    auto o = search("nofeed pizza", 41.9, 12.5);
    ASSERT_FALSE(o.result.error) << *o.result.error;
    ASSERT_TRUE(o.html);
    EXPECT_EQ(occurrences(*o.html, "role=\"article\""), 0u);
    EXPECT_TRUE(lines.contains("Warning: Could not find results feed element"));
    EXPECT_TRUE(lines.contains("[Scan] Feed present but no result cards within 2s; parsing anyway"));
    // The answer of the scroll script is logged as JSON. It shows that scrolling still took place,
    // on something other than the feed.
    EXPECT_TRUE(lines.contains("Scroll 1 result: {\"type\":\"string\",\"value\":\"scrolled main\"}"));
}

TEST_F(SearchSuite, NavigationErrorFailsThePoint) {
    auto o = search("refused pizza", 41.9, 12.5);
    ASSERT_TRUE(o.result.error);
    EXPECT_EQ(*o.result.error, "Failed to navigate: net::ERR_CONNECTION_REFUSED");
    // A refused connection is an ordinary failure of the point, reported at once, and its page
    // must still be closed.
    EXPECT_FALSE(o.abandoned);
    EXPECT_EQ(open_pages_with("refused"), 0u);
}

TEST_F(SearchSuite, ParserResultsAndParseFailures) {
    it::Lines lines;
    // The business is found by a plain text search, but the cards come from the fixture's own list
    // and not from the HTML. The number of results is thus known in advance, and the test covers
    // how they are handled, not how they are parsed.
    PageParser good = [](const std::string& html, const std::string& business, bool) {
        ParsedPoint p;
        p.found = html.find(business) != std::string::npos;
        p.rank = p.found ? std::optional<std::int32_t>(1) : std::nullopt;
        for (const auto& c : MapsFixtureServer::organic_cards())
            p.top_results.push_back(
                models::TopResult{c.name, c.rating, c.reviews, {}, {}, {}, {}, {}, {}, {}});
        return p;
    };
    auto o = search("coffee", 35.68, 139.69, true, good);
    ASSERT_FALSE(o.result.error);
    EXPECT_EQ(o.result.rank, 1);
    EXPECT_TRUE(o.result.found);
    EXPECT_EQ(o.result.top_results.size(), 20u);
    EXPECT_TRUE(
        lines.contains("[Scan] Parse result at (35.68, 139.69): rank=Some(1), found=true, "
                       "top_results_count=20, is_center=true business='Blue Bottle Coffee'"));
    // Of the 20 results only the first five are written to the log for the centre point.
    EXPECT_EQ(lines.starting_with("[Scan]   Center top_results[").size(), 5u);
    EXPECT_TRUE(
        lines.contains("[Scan]   Center top_results[0] = 'Blue Bottle Coffee' (rating=Some(3.8), "
                       "reviews=Some(120))"));

    // The return type has to be spelled out. The body only throws, so the compiler would deduce
    // void, which does not fit what a parser must return.
    PageParser broken = [](const std::string&, const std::string&, bool) -> ParsedPoint {
        throw std::runtime_error("boom");
    };
    // The exception must not escape from the search. Its text ends up in the point's error and in
    // the log, while rank and results stay empty.
    auto f = search("coffee", 35.7, 139.7, false, broken);
    ASSERT_TRUE(f.result.error);
    EXPECT_EQ(*f.result.error, "Parse task failed: boom");
    EXPECT_FALSE(f.result.rank);
    EXPECT_TRUE(f.html);  // the page was read before the parse failed
    EXPECT_TRUE(lines.contains("[Scan] parse join error at (35.7, 139.7): boom"));
    EXPECT_TRUE(
        lines.contains("[Scan] Parse result at (35.7, 139.7): rank=None, found=false, top_results_count=0, "
                       "is_center=false"));
}

TEST_F(SearchSuite, DumpGoesToThePrivateFolder) {
    it::Lines lines;
    ::setenv(kDumpHtmlEnv, "", 1);
    auto o = search("coffee", 40.7128, -74.006);
    ::unsetenv(kDumpHtmlEnv);
    ASSERT_FALSE(o.result.error);
    // The file name carries the coordinates with five decimals, so -74.006 becomes -74.00600.
    const auto path = profiles->base() / "korvessa_scan_40.71280_-74.00600.html";
    EXPECT_TRUE(lines.contains("[dump] wrote " + path.string()));
    std::ifstream in(path);
    // This iterator reads raw characters without skipping whitespace, which the exact comparison
    // with the page needs.
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, *o.html);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A fresh capture, because the first one already contains a dump line. The same executor is
    // used again, so the variable has to be looked up for each search and not once at the start.
    it::Lines quiet;
    auto again = search("coffee", 40.7128, -74.006);
    EXPECT_FALSE(quiet.contains("[dump]"));
}

// A browser of its own: a short point deadline. The deadline leaves room for
// a busy machine to open the page before the navigation that never ends.
TEST(SearchDeadline, HangingPageIsAbandonedAtTheDeadlineAndCancelIsHonoured) {
    MapsFixtureServer server;
    it::TestProfiles profiles("deadline");
    auto browser =
        launch_browser(profiles.store().new_profile_path(ProfilePool::scanner), std::string(it::kChromium));
    ASSERT_TRUE(browser) << browser.error().message;
    // Taken before the browser is moved into the executor, and needed at the end to remove the
    // folder and look for leftover processes.
    const auto dir = browser->profile_dir();
    SearchTimings timings = quick_timings();
    timings.point_deadline = Millis{8000};
    SearchExecutor executor(std::move(*browser), SearchSettings{100, 300, false},
                            Endpoints{server.base_url(), server.consent_base_url()}, timings,
                            profiles.base());

    it::Lines lines;
    auto started = SteadyClock::now();
    auto o = search_at_point(executor, PointQuery{1.5, 2.5, "hang forever", "B", "scan-2", false, std::nullopt});
    auto took = SteadyClock::now() - started;
    EXPECT_TRUE(o.abandoned);
    EXPECT_EQ(o.result.error, "Point search timed out after 8s");
    EXPECT_FALSE(o.result.found);
    // The lower bound shows that the search used its full 8 s, and the upper one allows 1.5 s for
    // giving up and cleaning up.
    EXPECT_GE(took, Millis{8000});
    EXPECT_LT(took, Millis{9500});
    EXPECT_TRUE(
        lines.contains("[Scan] Navigating to: " + server.base_url() + "/maps/search/hang%20forever/"));
    // The server is holding exactly one request open, so the time was spent in the navigation and
    // not in opening the page.
    EXPECT_EQ(server.hanging(), 1u);
    EXPECT_FALSE(lines.contains("Failed to navigate"));

    // Atomic, because the canceller thread writes it while the search reads it through the
    // callback.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(Millis{400});
        cancel = true;
    });
    started = SteadyClock::now();
    auto c = search_at_point(executor, PointQuery{1.5, 2.5, "hang again", "B", "scan-2", false, std::nullopt}, {},
                             [&] { return cancel.load(); });
    // Joined before the checks and before the flag goes out of scope. Destroying a thread that is
    // still joinable would end the whole test program.
    canceller.join();
    EXPECT_TRUE(c.abandoned);
    EXPECT_EQ(c.result.error, std::string(kCancelledText));
    // The flag is set after 400 ms, which leaves about 800 ms to notice it. That is far below the
    // 8 s deadline, so the deadline can't be what ended this search.
    EXPECT_LT(SteadyClock::now() - started, Millis{1200});

    shutdown_search_executor(std::move(executor), "scan_complete scan_id=scan-2");
    remove_profile_dir(dir, "scan_id=scan-2");
    EXPECT_FALSE(std::filesystem::exists(dir));
    // Browser processes carry the profile folder in their command line, so none may still mention
    // it once the shutdown is done.
    EXPECT_TRUE(it::processes_mentioning(dir.string()).empty());
}

}  // namespace
}  // namespace korvessa::scanner::browser
