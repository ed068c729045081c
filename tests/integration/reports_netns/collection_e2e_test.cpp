// A report collected end to end against real components: the fixture Maps
// site (place page with the profile panel), the real Chromium, a fake
// business website at a public address of the test's network namespace, a
// DNS stub for the mail records, and grid images answered through the
// body of resolve_report_asset as the front end would. Then the degraded
// road: a panel that never renders and a front end that never answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "integration/scanner/browser/browser_env.hpp"
#include "netns_site.hpp"
#include "reports/audit/sections.hpp"
#include "reports/collect/collect.hpp"
#include "reports/collect/collect_browser.hpp"
#include "scanner/engine/browser_adapter.hpp"
#include "support/dns_stub_server.hpp"
#include "support/maps_fixture_server.hpp"
#include "support/run_awaitable.hpp"
#include "unit/db/db_fixtures.hpp"

namespace korvessa::reports {
namespace {

using namespace std::chrono_literals;
using testsupport::MapsFixtureServer;

// A 4x4 PNG, as the front end's map renderer would send it.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEklEQVR4nGP4z8DAwMDAwMAAAA0QAQCB5R3KAAAAAElFTkSuQmCC";

// The front end: records progress, answers (or ignores) grid-image requests
// through the command's body, first with a refused non-PNG when asked to.
class FrontEnd final : public ReportEventSink {
   public:
    // The pending table is the same object the collection context holds, so a reply decoded here
    // reaches the collector that waits on that request id.
    explicit FrontEnd(std::shared_ptr<app::PendingAssetRequests> pending) : pending_(std::move(pending)) {}
    // When false, asset_request still reports success but leaves the request open, so the
    // collector has to run into its own capture timeout.
    bool answer = true;
    bool send_garbage_first = false;

    // Joins stage and detail with a bar, for example "starting|collecting report for scan s1"; a
    // stage without detail is stored bare. The tests cut at the first bar to get the stage name
    // back.
    void progress(const ReportProgress& p) override {
        std::lock_guard lock(mu_);
        stages_.push_back(p.stage + (p.detail ? "|" + *p.detail : ""));
    }
    // Answers inside the call itself, before returning, so the request id must already be
    // registered as pending when the collector calls the sink. The request is recorded before any
    // reply is tried, so requests() also counts those that go unanswered.
    Result<void> asset_request(const ReportAssetRequest& r) override {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
        if (send_garbage_first) {
            // The refusal's message is kept for the test to compare. An accepted reply would be
            // stored as an empty string, which fails that comparison instead of passing unnoticed.
            auto refused = app::decode_capture_reply(*pending_, r.request_id, "bm90IGEgcG5n",
                                                     app::TileStatus::ok, "light", "close");
            garbage_refusals_.push_back(refused ? "" : refused.error().message);
        }
        // Success here means the request was delivered, not that an image will follow.
        if (!answer) return {};
        // This reply carries a data URL prefix in front of the base64 text, while the refused one
        // above is bare base64.
        auto ok = app::decode_capture_reply(*pending_, r.request_id,
                                            std::string("data:image/png;base64,") + kPngBase64,
                                            app::TileStatus::ok, "light", "close");
        EXPECT_TRUE(ok) << ok.error().message;
        return {};
    }
    // The getters return copies made under the lock, so a test can walk the result without holding
    // the mutex.
    std::vector<std::string> stages() {
        std::lock_guard lock(mu_);
        return stages_;
    }
    std::vector<ReportAssetRequest> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<std::string> garbage_refusals() {
        std::lock_guard lock(mu_);
        return garbage_refusals_;
    }

   private:
    std::shared_ptr<app::PendingAssetRequests> pending_;
    // Guards the three vectors below. The public flags are not covered by it, so set them before
    // the collection starts, as the tests do.
    std::mutex mu_;
    std::vector<std::string> stages_;
    std::vector<ReportAssetRequest> requests_;
    std::vector<std::string> garbage_refusals_;
};

// Turns a fixture card into a scan result entry, so that the stored scan and the Maps page served
// to the browser agree on the place id and the facts of a listing.
models::TopResult top(const testsupport::FixtureCard& c) {
    models::TopResult t;
    t.name = c.name;
    t.rating = c.rating;
    t.review_count = c.reviews;
    t.place_id = c.place_id;
    t.category = c.category;
    t.address = c.address;
    return t;
}

// Served at the root of the business website. It gives the audit a title, description, viewport,
// structured data and a tel: link to read.
const char* kHomePage = R"HTML(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<title>Blue Bottle Coffee | Coffee shop on Main St</title>
<meta name="description" content="Small-batch coffee roasted on site, espresso and pastries on Main Street.">
<meta name="viewport" content="width=device-width, initial-scale=1">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"CafeOrCoffeeShop",
"name":"Blue Bottle Coffee","telephone":"+1-212-555-0142","address":{"@type":"PostalAddress","streetAddress":"100 Main St"}}</script>
</head><body><h1>Blue Bottle Coffee</h1><p>Small-batch coffee roasted on site since 2009. Visit us at 100 Main St
or call <a href="tel:+12125550142">(212) 555-0142</a>. We serve espresso, pour-over and fresh pastries every
morning, and our baristas are happy to help you pick beans to take home.</p></body></html>)HTML";

// Holds the servers, storage and executors of one collection. Declaration order matters: front is
// built from pending, so pending has to come first, and destruction runs in the reverse order.
// Construct it after ready() has returned true, because the constructor opens a site on an address
// of the test's namespace.
struct Fixture {
    MapsFixtureServer maps;
    testing::DnsStubServer dns;
    std::unique_ptr<netns::Site> site;
    scanner::browser::it::TestProfiles profiles{"report-e2e"};
    std::shared_ptr<db::Database> db = db::testing::fresh_db();
    db::testing::TempDir data;
    std::shared_ptr<app::PendingAssetRequests> pending = std::make_shared<app::PendingAssetRequests>();
    std::shared_ptr<FrontEnd> front = std::make_shared<FrontEnd>(pending);
    // These threads take the blocking work of the collector, the browser and the housekeeping,
    // while the collection coroutine itself is run on io.
    boost::asio::thread_pool blocking{4};
    boost::asio::io_context io;
    // Card 0 is the business under report, card 1 the competitor, and card 5 lends its facts to
    // the unknown listing.
    const std::vector<testsupport::FixtureCard>& cards = MapsFixtureServer::organic_cards();

    // Points the scanner at the fixture Maps server through a process-wide environment variable,
    // then brings up the website, the mail records and a finished scan. The variable has to be set
    // before a collection opens a Maps page.
    Fixture() {
        ::setenv(scanner::browser::kMapsBaseUrlEnv, maps.base_url().c_str(), 1);
        site = std::make_unique<netns::Site>(netns::kSiteA);
        site->server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kHomePage, "text/html; charset=utf-8");
        });
        site->server.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("User-agent: *\nAllow: /\n", "text/plain");
        });
        site->server.Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("# Blue Bottle Coffee\n> A coffee shop on Main St.\n", "text/plain");
        });
        // The website is addressed by its IP literal, so the mail records are stored under that
        // literal too: SPF on the name itself and DMARC under the _dmarc label, as the DMARC
        // standard places it.
        dns.set(netns::kSiteA, {testing::DnsStubServer::Kind::txt, {{"v=spf1 -all"}}});
        dns.set(std::string("_dmarc.") + netns::kSiteA,
                {testing::DnsStubServer::Kind::txt, {{"v=DMARC1; p=none"}}});

        EXPECT_TRUE(db::insert_project(*db, db::testing::make_project("p1")));
        EXPECT_TRUE(db::insert_scan(
            *db, db::testing::make_scan("s1", "p1", "coffee", models::ScanStatus::completed,
                                        "2026-01-01T00:00:00+00:00", "2026-01-01T00:05:00+00:00")));
        // Four points: the business first at three of them, a competitor
        // everywhere, and an unknown listing (not on the fixture site).
        for (int i = 0; i < 4; ++i) {
            // Rank starts out unset. Points 0 to 2 list business, competitor, ghost and get rank
            // 1; point 3 lists competitor, ghost and keeps no rank.
            auto r = db::testing::make_result("r" + std::to_string(i), "s1", std::nullopt, 0);
            // Borrows rating, reviews, category and address from a real card, then replaces name
            // and place id so the listing exists in the scan but has no page on the fixture site.
            auto ghost = top(cards[5]);
            ghost.name = "Ghost Listing";
            ghost.place_id = "0xdead:0xbeef";
            if (i < 3) r.top_results.push_back(top(cards[0]));
            r.top_results.push_back(top(cards[1]));
            r.top_results.push_back(ghost);
            if (i < 3) r.rank = 1;
            // Derived from the rank so the two cannot disagree: true for points 0 to 2, false for
            // point 3.
            r.found = r.rank.has_value();
            EXPECT_TRUE(db::insert_scan_result(*db, r));
        }
    }
    // Clears the variable so that a later test in this process is not sent to a Maps server that
    // has already shut down.
    ~Fixture() { ::unsetenv(scanner::browser::kMapsBaseUrlEnv); }

    // Wires the collector to the fixture's parts. The context borrows the thread pool's executor
    // and the DNS stub's address, so it must not be used after the Fixture is gone. Pass timings
    // to shorten the waits of the profile step.
    ReportCollectionContext context(ProfileTimings timings = {}) {
        ReportCollectionContext ctx;
        ctx.app_data_dir = data.path();
        ctx.db = db;
        // Must be the table given to the FrontEnd; with another one its replies would find no
        // matching request.
        ctx.pending_asset_requests = pending;
        ctx.events = front;
        ctx.blocking = blocking.get_executor();
        scanner::engine::LocalBrowserOptions browser;
        browser.blocking = blocking.get_executor();
        ctx.browsers = scanner::engine::make_local_browser(std::move(browser)).browsers;
        ctx.housekeeping = scanner::engine::BrowserHousekeeping{
            scanner::engine::browser_layer_cleanup(profiles.store()), blocking.get_executor()};
        ctx.open_page = local_page_opener(std::move(timings));
        DnsResolverOptions dns_options;
        dns_options.servers = dns.address();
        // No search suffixes, so a lookup asks the stub for the name exactly as written.
        dns_options.search_domains = std::vector<std::string>{};
        use_default_network_checks(ctx, dns_options);
        return ctx;
    }

    // Adds a prospect report to the scan made in the constructor; the place id alone decides which
    // listing it covers.
    models::ReportRecord create(const std::string& place_id) {
        auto r = db::create_report(*db, "p1", "s1", place_id, "Biz p1", models::ReportKind::prospect);
        EXPECT_TRUE(r);
        return *r;
    }

    // Builds the job from the ids of the stored record and drives the coroutine to its end on io,
    // with 180 seconds as the limit for the whole run.
    Result<void> collect(const models::ReportRecord& report, const ReportCollectionContext& ctx) {
        scanner::engine::ReportJob job{report.id, report.project_id, report.scan_id, report.place_id};
        return testing::run_awaitable(io, collect_report(job, ctx), 180s);
    }

    // Unwraps twice, first the query's result and then the record inside, so the id must belong to
    // an existing report.
    models::ReportRecord row(const std::string& id) { return **db::get_report(*db, id); }
};

// Both conditions are needed: the namespace for the public addresses and the Chromium binary for
// the panel. Tests ask this before building a Fixture.
bool ready() {
    if (!netns::namespace_ready()) return false;
    return std::filesystem::exists(scanner::browser::it::kChromium);
}

TEST(ReportCollectionEndToEnd, CollectsEveryStageAgainstTheFixtures) {
    if (!ready()) GTEST_SKIP() << "needs root (a network namespace) and Chromium";
    Fixture f;
    // The scan rows are built without a website, so the address on the place panel is what leads
    // the collector to the site.
    f.maps.set_place_website(std::string("http://") + netns::kSiteA + "/");
    const auto report = f.create(f.cards[0].place_id);

    auto done = f.collect(report, f.context());
    ASSERT_TRUE(done) << done.error().message;

    const auto row = f.row(report.id);
    ASSERT_EQ(row.status, models::ReportStatus::complete) << row.error.value_or("");
    ASSERT_TRUE(row.sections_json && row.score_json);
    EXPECT_EQ(row.score_version, 2u);
    auto sections = parse_report_sections(*row.sections_json);
    ASSERT_TRUE(sections) << sections.error().message;

    // Grid: two images answered and stored.
    const auto& map = sections->map_visibility;
    EXPECT_EQ(map.grid_asset, "grid.png");
    EXPECT_EQ(map.competitor_grid_asset, "grid-competitor.png");
    ASSERT_TRUE(sections->grid_capture);
    EXPECT_EQ(sections->grid_capture->theme, "light");
    // One request for the business's grid and one for the competitor's.
    EXPECT_EQ(f.front->requests().size(), 2u);

    // Profile: the panel read in Chromium, merged with the scan's facts.
    const auto& gp = sections->google_profile;
    EXPECT_EQ(gp.source, "scan data + Google Maps panel");
    EXPECT_EQ(gp.phone, MapsFixtureServer::kPlacePhone);
    EXPECT_EQ(gp.description, MapsFixtureServer::kPlaceDescription);
    EXPECT_EQ(gp.website_url, std::string("http://") + netns::kSiteA + "/");
    EXPECT_EQ(gp.primary_category, f.cards[0].category);
    EXPECT_EQ(gp.claimed, true);
    ASSERT_TRUE(gp.hours);
    EXPECT_EQ(gp.hours->size(), 2u);
    EXPECT_EQ(gp.review_sample.size(), 2u);
    ASSERT_TRUE(gp.panel_url);
    EXPECT_NE(gp.panel_url->find("/maps/place/"), std::string::npos);
    // Comparing the whole list shows that the place page was loaded once, and for this business.
    EXPECT_EQ(f.maps.place_requests(), std::vector<std::string>{f.cards[0].place_id});

    // Website audit with DNS mail records from the stub, and the speed test.
    EXPECT_NE(sections->content_seo.source, "not_assessed");
    EXPECT_EQ(sections->trust_security.spf, true);
    EXPECT_EQ(sections->trust_security.dmarc, true);
    EXPECT_EQ(sections->website_speed.source, kSourceSpeedBrowser);
    EXPECT_EQ(sections->website_speed.mobile_screenshot, "screenshot-mobile.jpg");
    EXPECT_EQ(sections->website_speed.desktop_screenshot, "screenshot-desktop.jpg");
    // Prints each blocker as its own failure, which tells more than a wrong count would.
    for (const auto& b : sections->blockers)
        ADD_FAILURE() << "unexpected blocker " << b.section << ": " << b.detail;

    const auto dir = f.data.path() / "reports" / report.id;
    for (const char* file :
         {"grid.png", "grid-competitor.png", "screenshot-mobile.jpg", "screenshot-desktop.jpg"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << file;

    auto stages = f.front->stages();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "starting|collecting report for scan s1");
    // The score follows this prefix, so the test does not pin its value.
    EXPECT_TRUE(stages.back().starts_with("complete|overall score ")) << stages.back();
    std::vector<std::string> names;
    // With no bar in the text, find returns npos and substr keeps the whole string.
    for (const auto& s : stages) names.push_back(s.substr(0, s.find('|')));
    EXPECT_EQ(names, (std::vector<std::string>{"starting", "grid", "grid", "gbp", "website", "performance",
                                               "assets", "scoring", "complete"}));
}

// Failed steps must lower the content of the report, not its outcome: collection still succeeds
// and the row ends as complete, with blockers and source texts telling what is absent.
TEST(ReportCollectionEndToEnd, DegradedStepsStillCompleteWithBlockers) {
    if (!ready()) GTEST_SKIP() << "needs root (a network namespace) and Chromium";
    Fixture f;
    f.front->answer = false;                        // the front end never answers...
    f.front->send_garbage_first = true;             // ...except once with something that is not a PNG
    const auto report = f.create("0xdead:0xbeef");  // in the scan, but its panel never renders

    ProfileTimings quick;
    quick.panel_deadline = 2s;
    auto ctx = f.context(quick);
    // Limits how long the collector waits for a grid image, since this front end leaves its
    // requests open.
    ctx.capture_timeout = 300ms;
    auto done = f.collect(report, ctx);
    ASSERT_TRUE(done) << done.error().message;

    const auto row = f.row(report.id);
    ASSERT_EQ(row.status, models::ReportStatus::complete) << row.error.value_or("");
    auto sections = parse_report_sections(*row.sections_json);
    ASSERT_TRUE(sections) << sections.error().message;

    for (const auto& refusal : f.front->garbage_refusals())
        EXPECT_EQ(refusal, "capture reply is not a PNG image");
    EXPECT_EQ(sections->map_visibility.grid_asset, std::nullopt);
    EXPECT_EQ(sections->map_visibility.competitor_grid_asset, std::nullopt);
    EXPECT_EQ(sections->grid_capture, std::nullopt);
    std::vector<std::string> reasons;
    for (const auto& b : sections->blockers) reasons.push_back(b.section + "/" + b.reason);
    // One blocker for each of the two grid images. The list is compared exactly, so the
    // unavailable panel and the absent website must not add blockers of their own.
    EXPECT_EQ(reasons, (std::vector<std::string>{"map_visibility/grid_capture_failed",
                                                 "map_visibility/grid_capture_failed"}));

    // The panel never rendered: the scan's facts, marked as such.
    EXPECT_EQ(sections->google_profile.source, "scan data (panel unavailable)");
    EXPECT_EQ(sections->google_profile.panel_url, std::nullopt);
    // No website anywhere: the website sections and the speed stay not assessed.
    EXPECT_EQ(sections->content_seo.source, "not_assessed");
    EXPECT_EQ(sections->website_speed.source, "not_assessed");
    EXPECT_FALSE(std::filesystem::exists(f.data.path() / "reports" / report.id / "grid.png"));

    auto logs = db::query_system_logs(*f.db, db::LogQuery{});
    ASSERT_TRUE(logs);
    // Needed because the loop would also pass if no such entry had been logged.
    bool degraded = false;
    for (const auto& e : *logs)
        if (e.event_type == "report_gbp_degraded") {
            degraded = true;
            EXPECT_NE(e.description.find("place panel did not render within 20s"), std::string::npos);
        }
    EXPECT_TRUE(degraded);
    auto stages = f.front->stages();
    // The website stage is still reported when it is skipped, with the reason as its detail.
    EXPECT_NE(std::find(stages.begin(), stages.end(),
                        "website|skipped: no website URL from the profile or the scan"),
              stages.end());
}

}  // namespace
}  // namespace korvessa::reports
