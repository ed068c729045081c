/*
 * Runs a report collection from the queued row to the stored sections, with the database and asset
 * folder real and the front end, browser, page, timers and network checks replaced by fakes. The
 * fixture wires the fakes into one context; a test sets their answers, calls run(), then reads the
 * sections back from the database and compares progress events, blockers and files. Most outside
 * failures are expected to leave a blocker or an unset field in a completed report, while a
 * browser that cannot start or a missing scan fails the job. The last tests call the address,
 * profile and grid helpers directly, without the fixture.
 */
#include "reports/collect/collect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/event_bus.hpp"
#include "app/logging.hpp"
#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "scanner/browser/launch.hpp"
#include "support/run_awaitable.hpp"
#include "unit/db/db_fixtures.hpp"

namespace korvessa::reports {
namespace {

namespace asio = boost::asio;
using db::testing::count;
using db::testing::fresh_db;
using db::testing::make_project;
using db::testing::make_result;
using db::testing::make_scan;
using db::testing::TempDir;
using db::testing::text;

// The eight-byte PNG signature followed by plain text: it starts like a PNG but holds no picture.
// The length is given so that exactly the signature's bytes are taken.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "grid-image";

// Standard base64 with padding, needed to build the data URL the front end sends. Three bytes
// become 24 bits and then four characters: "Man" gives "TWFu". Empty input gives an empty string.
std::string base64(std::string_view in) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: the byte 0x89 would otherwise turn negative and
        // its sign bits would spill over the other two bytes.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
    }
    // One byte left over gives two characters and "==": "M" becomes "TQ==". Two left over give
    // three characters and one "=": "Ma" becomes "TWE=". kPng is 18 bytes long, so it encodes to
    // 24 characters and takes neither branch.
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The front end: records every event and answers image requests as the
// window would, through resolve_report_asset's body.
struct FakeFrontEnd final : ReportEventSink {
    // Must be the same registry the collector's context holds, otherwise the answers go to
    // requests nobody waits for. SetUp shares one between them.
    std::shared_ptr<app::PendingAssetRequests> pending;
    std::optional<app::TileStatus> answer_tiles = app::TileStatus::ok;  // none: never answers
    bool attached = true;  // false: no window or tab to send the request to
    std::string theme = "light";
    // Guards the two lists while events are written. stages() and the tests read them without the
    // lock, so they do so after run() has returned.
    std::mutex mu;
    std::vector<ReportProgress> progress_seen;
    std::vector<ReportAssetRequest> requests;

    void progress(const ReportProgress& p) override {
        std::lock_guard lock(mu);
        progress_seen.push_back(p);
    }
    Result<void> asset_request(const ReportAssetRequest& r) override {
        // Refused before it is recorded, so requests lists just what a window would have received.
        if (!attached) return Error(std::string(app::kNoFrontEnd));
        {
            std::lock_guard lock(mu);
            requests.push_back(r);
        }
        // The answer is given before this function returns, so the collector has to have
        // registered the request before it raises the event. The lock is already released here,
        // which keeps it from being held during the call into the registry.
        if (answer_tiles) {
            auto answered = app::decode_capture_reply(*pending, r.request_id,
                                                      "data:image/png;base64," + base64(kPng), *answer_tiles, theme,
                                                      "14");
            EXPECT_TRUE(answered);
        }
        return {};
    }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const auto& p : progress_seen) out.push_back(p.stage);
        return out;
    }
};

// Notes the label of each shutdown in a list owned by the factory, so the factory has to outlive
// its sessions. An awaitable starts when it is awaited, so a shutdown that is created but not
// awaited leaves no label.
struct FakeSession final : scanner::engine::BrowserSession {
    std::vector<std::string>* closed;
    explicit FakeSession(std::vector<std::string>* c) : closed(c) {}
    asio::awaitable<void> shutdown(std::string label) override {
        closed->push_back(std::move(label));
        co_return;
    }
};

struct FakeBrowsers final : scanner::engine::BrowserSessionFactory {
    // Makes each launch fail with the same text, so a retry cannot succeed either.
    bool fail = false;
    std::string fail_text = "no chromium here";
    std::vector<std::string> closed;
    asio::awaitable<Result<std::shared_ptr<scanner::engine::BrowserSession>>> launch(
        const scanner::engine::LaunchOptions&) override {
        if (fail) co_return Error(fail_text);
        co_return std::shared_ptr<scanner::engine::BrowserSession>(std::make_shared<FakeSession>(&closed));
    }
};

// The launch retry's pause passes at once.
struct NoWaitTimers final : scanner::engine::Timers {
    // The clock is the real one, so a skipped sleep does not move time forward by its length.
    [[nodiscard]] scanner::engine::SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    asio::awaitable<void> sleep(scanner::engine::Millis) override { co_return; }
};

// What the page will answer, kept apart from the page itself. The fixture and the pages it opens
// share it, so a test can still read measure_calls after the collector has dropped its page.
struct PageScript {
    // None makes the panel read time out.
    std::optional<FetchResult<GoogleProfileSection>> panel;
    std::vector<FetchResult<SpeedCapture>> measurements;  // one per attempt
    // The address the tab reports when asked; a test changes it to act out a redirect.
    std::optional<std::string> final_url = "https://example.com/";
    int measure_calls = 0;
};

struct FakePage final : CollectionPage {
    std::shared_ptr<PageScript> script;
    explicit FakePage(std::shared_ptr<PageScript> s) : script(std::move(s)) {}
    FetchResult<GoogleProfileSection> read_business_profile(const std::string&, const std::string&) override {
        if (script->panel) return *script->panel;
        return FetchError::timed_out("business name heading did not render within 20s");
    }
    FetchResult<SpeedCapture> measure_website(const std::string&, const std::string&) override {
        // Each call takes the next scripted result and is counted even when the script has run
        // out. With two results scripted, a third call would return the browser error and leave
        // measure_calls at 3.
        const auto i = static_cast<std::size_t>(script->measure_calls++);
        if (i < script->measurements.size()) return script->measurements[i];
        return FetchError::browser("no more measurements");
    }
    Result<std::optional<std::string>> current_url() override { return script->final_url; }
};

// A successful measurement whose images are short texts; they are saved as they are and not
// decoded by these tests.
SpeedCapture good_capture() {
    SpeedCapture c;
    c.section.measurement = SpeedMeasurement{SpeedMeasurement::Local{2500.0, 0.05, 300.0, 1000, 12}};
    c.section.website_url = "https://example.com";
    c.section.source = std::string(kSourceSpeedBrowser);
    c.desktop_jpeg = "desktop-jpeg";
    c.mobile_jpeg = "mobile-jpeg";
    return c;
}

// Each section starts as not assessed and gets one value and the source "fetched", so a test can
// tell a section that was read from one that fell back. SPF and DMARC are not set here, because
// those come from the separate mail records.
WebsiteAudit good_audit(const std::string& at) {
    WebsiteAudit a;
    a.content_seo = content_seo_not_assessed(at);
    a.content_seo.title = "Home";
    a.content_seo.source = "fetched";
    a.conversion_tracking = flag_section_not_assessed<ConversionTrackingSection>(at);
    a.conversion_tracking.has_analytics = true;
    a.conversion_tracking.source = "fetched";
    a.trust_security = flag_section_not_assessed<TrustSecuritySection>(at);
    a.trust_security.https = true;
    a.trust_security.source = "fetched";
    a.ai_readiness = ai_readiness_not_assessed(at);
    a.ai_readiness.llms_txt = false;
    a.ai_readiness.source = "fetched";
    return a;
}

// Sets up one project, one completed scan with two results and one queued prospect report. The
// context's callbacks capture the fixture and read its members when they are called, so a test can
// change page_fails, audit or fallback at any point before run(). They also tie the context to
// this object's lifetime.
struct CollectFixture : ::testing::Test {
    std::shared_ptr<db::Database> db = fresh_db();
    TempDir data;
    asio::io_context io;
    asio::thread_pool pool{2};
    std::shared_ptr<FakeFrontEnd> front = std::make_shared<FakeFrontEnd>();
    std::shared_ptr<FakeBrowsers> browsers = std::make_shared<FakeBrowsers>();
    std::shared_ptr<PageScript> page = std::make_shared<PageScript>();
    bool page_fails = false;
    std::optional<FetchResult<WebsiteAudit>> audit;  // none: the checks' thread dies
    // None makes the fallback check fail as refused.
    std::optional<FetchResult<WebsiteSpeedSection>> fallback;
    std::string report_id;
    ReportCollectionContext ctx;

    void SetUp() override {
        auto project = make_project("p1");
        project.grid_shape = models::GridShape::circle;
        ASSERT_TRUE(db::insert_project(*db, project));
        ASSERT_TRUE(db::insert_scan(*db, make_scan("s1", "p1", "plumber", models::ScanStatus::completed,
                                                   "2024-01-01T00:00:00+00:00", "2024-01-01T00:10:00+00:00")));
        auto r1 = make_result("r1", "s1", 1);
        // Entry 1 is the audited business, ChIJ1. The spaces around the category test trimming,
        // and the domain supplies a website address when the panel gives none.
        r1.top_results[1].category = "  Plumber ";
        r1.top_results[1].domain = "example.com";
        ASSERT_TRUE(db::insert_scan_result(*db, r1));
        ASSERT_TRUE(db::insert_scan_result(*db, make_result("r2", "s1", 2)));
        // The quotes in the name check that it reaches the front end unchanged.
        auto rec = db::create_report(*db, "p1", "s1", "ChIJ1", "Business \"1\"", models::ReportKind::prospect);
        ASSERT_TRUE(rec);
        report_id = rec->id;

        front->pending = std::make_shared<app::PendingAssetRequests>();
        ctx.app_data_dir = data.path();
        // Short, because a front end that stays silent makes the collector wait this long in real
        // time.
        ctx.capture_timeout = std::chrono::milliseconds(20);
        ctx.db = db;
        ctx.pending_asset_requests = front->pending;
        ctx.events = front;
        ctx.blocking = pool.get_executor();
        ctx.browsers = browsers;
        ctx.timers = std::make_shared<NoWaitTimers>();
        // Each call opens a new page over the same script, so attempts stay counted across pages.
        // The return type is spelled out because the two returns have different types.
        ctx.open_page = [this](scanner::engine::BrowserSession&) -> Result<std::unique_ptr<CollectionPage>> {
            if (page_fails) return Error("Target.createTarget failed");
            return std::unique_ptr<CollectionPage>(std::make_unique<FakePage>(page));
        };
        // Throwing stands for the checks' thread dying. On success the audit is rebuilt with the
        // time the collector passed in, so what a test assigns to audit matters just as a sign of
        // success; an error is passed on as it is.
        ctx.website_checks = [this](const GoogleProfileSection&, const std::string&,
                                    const std::string& at) -> WebsiteChecksOutcome {
            if (!audit) throw std::runtime_error("lost");
            FetchResult<WebsiteAudit> a = *audit;
            if (a) {
                auto fixed = good_audit(at);
                a = fixed;
            }
            // SPF is present and DMARC unknown, and both are returned even when the audit failed.
            return {a, DnsMailRecords{true, std::nullopt}};
        };
        ctx.speed_fallback = [this](const std::string&, const std::string&) -> FetchResult<WebsiteSpeedSection> {
            if (fallback) return *fallback;
            return FetchError::fetch_failed("refused");
        };
        // The two address checks answer in opposite senses: here no value means the address may be
        // visited, while in final_url_check true means it must be refused.
        ctx.target_check = [](const std::string&) -> std::optional<FetchError> { return std::nullopt; };
        ctx.final_url_check = [](const std::string& url) { return url.find("10.0.0.1") != std::string::npos; };
    }
    // Waits for work still on the pool, since its callbacks use members that are about to be
    // destroyed.
    void TearDown() override { pool.join(); }

    // Reads report_id at the time of the call, so a test can create another report, store its id
    // and run again. Blocks until the collection has ended.
    Result<void> run() {
        scanner::engine::ReportJob job{report_id, "p1", "s1", "ChIJ1"};
        return korvessa::testing::run_awaitable(io, collect_report(job, ctx));
    }
    // Reads the sections back from the database, so what is compared has been through writing and
    // parsing. A missing or unreadable value is recorded as a test failure and gives empty
    // sections, which lets the remaining checks run.
    ReportSections stored() {
        auto t = text(*db, "SELECT sections_json FROM reports WHERE id = '" + report_id + "'");
        EXPECT_TRUE(t);
        auto s = parse_report_sections(t.value_or(""));
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? *s : ReportSections{};
    }
    std::filesystem::path asset(const char* name) { return data.path() / "reports" / report_id / name; }
};

// The case where each source answers. The values are chosen so that their origin shows: the
// category comes from the scan, the phone from the panel and SPF from the mail records.
TEST_F(CollectFixture, FullCollectionStoresSectionsImagesAndScore) {
    GoogleProfileSection panel = google_profile_not_assessed("x");
    panel.rating = 4.9;
    panel.phone = "+1 555";
    panel.website_url = " https://example.com ";
    panel.source = "panel";
    page->panel = panel;
    page->measurements = {good_capture()};
    audit = good_audit("");

    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(front->stages(), (std::vector<std::string>{"starting", "grid", "grid", "gbp", "website", "performance",
                                                          "assets", "scoring", "complete"}));
    // Event 4 is "website". The address was given with spaces around it, so this also checks that
    // it is trimmed before use.
    EXPECT_EQ(front->progress_seen[4].detail, "https://example.com");
    EXPECT_EQ(text(*db, "SELECT status FROM reports WHERE id = '" + report_id + "'"), "complete");
    EXPECT_EQ(count(*db, "SELECT score_version FROM reports WHERE id = '" + report_id + "'"), 2);

    const auto s = stored();
    EXPECT_TRUE(s.blockers.empty());
    EXPECT_EQ(s.map_visibility.grid_size, 5u);
    EXPECT_EQ(s.map_visibility.grid_shape, models::GridShape::circle);
    EXPECT_EQ(s.map_visibility.grid_asset, "grid.png");
    EXPECT_EQ(s.map_visibility.competitor_grid_asset, "grid-competitor.png");
    ASSERT_TRUE(s.grid_capture);
    EXPECT_EQ(s.grid_capture->theme, "light");
    EXPECT_EQ(s.google_profile.source, "scan data + Google Maps panel");
    EXPECT_EQ(s.google_profile.rating, 4.9);
    // The test puts no category on the panel, so this is the scan's "  Plumber " with the spaces
    // removed.
    EXPECT_EQ(s.google_profile.primary_category, "Plumber");
    EXPECT_EQ(s.google_profile.phone, "+1 555");
    EXPECT_EQ(s.trust_security.spf, true);
    // An unknown DMARC answer must stay unset and not turn into false, which would tell the reader
    // the record is missing.
    EXPECT_FALSE(s.trust_security.dmarc.has_value());
    EXPECT_EQ(s.website_speed.mobile_screenshot, "screenshot-mobile.jpg");
    EXPECT_EQ(s.website_speed.desktop_screenshot, "screenshot-desktop.jpg");
    EXPECT_TRUE(std::filesystem::exists(asset("grid.png")));
    EXPECT_TRUE(std::filesystem::exists(asset("screenshot-desktop.jpg")));
    // One label means the browser was closed once, and its text ties the shutdown to this report.
    EXPECT_EQ(browsers->closed, (std::vector<std::string>{"report_complete report_id=" + report_id}));
    // The business request paints its own ranks; the first point is index 0.
    ASSERT_EQ(front->requests.size(), 2u);
    EXPECT_EQ(front->requests[0].place_id, "ChIJ1");
    EXPECT_EQ(front->requests[0].business_name, "Business \"1\"");
    EXPECT_EQ(front->requests[1].place_id, "ChIJ0");
}

// A client audit is of its scan: a later audit is compared with it, so it
// keeps the rating and review count the scan listed (4.5 and 10 for ChIJ1)
// over the panel read today. A prospect report shows today's listing.
TEST_F(CollectFixture, ClientAuditKeepsTheAuditedScansRatingAndReviews) {
    GoogleProfileSection panel = google_profile_not_assessed("x");
    panel.rating = 4.8;
    panel.review_count = 25;
    panel.phone = "+1 555";
    panel.source = "panel";
    page->panel = panel;
    // No measurement is scripted, so a speed attempt gets the page's error; the run still has to
    // succeed.
    audit = good_audit("");
    struct Case {
        const char* kind_name;
        models::ReportKind kind;
        double rating;
        std::int64_t reviews;
    };
    for (const auto& c : {Case{"client", models::ReportKind::client, 4.5, 10},
                          Case{"prospect", models::ReportKind::prospect, 4.8, 25}}) {
        SCOPED_TRACE(c.kind_name);
        // Each kind gets its own report on the same scan and panel, so the kind alone accounts for
        // the different figures.
        report_id = db::create_report(*db, "p1", "s1", "ChIJ1", "Business \"1\"", c.kind).value().id;
        auto r = run();
        ASSERT_TRUE(r) << r.error().message;
        const auto s = stored();
        EXPECT_EQ(s.google_profile.rating, c.rating);
        EXPECT_EQ(s.google_profile.review_count, c.reviews);
        EXPECT_EQ(s.google_profile.phone, "+1 555");  // the rest is the panel's either way
        EXPECT_EQ(s.google_profile.source, "scan data + Google Maps panel");
    }
}

TEST_F(CollectFixture, SilentFrontEndAndNoPageStillComplete) {
    // Leaves the request unanswered until the capture timeout passes, unlike attached = false,
    // which refuses it at once.
    front->answer_tiles.reset();
    page_fails = true;
    audit = good_audit("");
    ASSERT_TRUE(run());
    const auto s = stored();
    // Two blockers, one for each grid image. The page that could not be opened adds none; it shows
    // in the sections' sources and in the progress text.
    ASSERT_EQ(s.blockers.size(), 2u);
    EXPECT_EQ(s.blockers[0].reason, "grid_capture_failed");
    EXPECT_EQ(s.blockers[0].asset_slot, "grid");
    EXPECT_EQ(s.blockers[0].detail,
              "The business's grid image could not be captured (the Korvessa window did not answer in time).");
    EXPECT_EQ(s.blockers[1].asset_slot, "competitor");
    EXPECT_FALSE(s.grid_capture);
    EXPECT_FALSE(std::filesystem::exists(asset("grid.png")));
    EXPECT_EQ(s.google_profile.source, "scan data (panel unavailable)");
    EXPECT_EQ(s.content_seo.source, "fetched");  // the scan's domain still gives a website
    EXPECT_EQ(s.website_speed.source, "not_assessed");
    EXPECT_EQ(front->progress_seen[5].detail, "skipped: no website URL or no browser session");
    // Requests that timed out must leave the registry, or each unanswered capture would stay in
    // it.
    EXPECT_EQ(front->pending->size(), 0u);
}

TEST_F(CollectFixture, NoFrontEndIsToldAtOnceInTheBlockersAndTheLog) {
    front->attached = false;
    audit = good_audit("");
    app::start_console_logging();
    ::testing::internal::CaptureStderr();
    // The capture of stderr is already running here, so log lines from the whole run are
    // collected.
    ASSERT_TRUE(run());
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto s = stored();
    // Stops the test before the two entries are read if fewer exist. More are allowed because the
    // speed part may add its own.
    ASSERT_GE(s.blockers.size(), 2u);
    for (const auto& [b, label, slot] : {std::tuple{s.blockers[0], "business's", "grid"},
                                         std::tuple{s.blockers[1], "top competitor's", "competitor"}}) {
        EXPECT_EQ(b.reason, "grid_capture_failed");
        EXPECT_EQ(b.asset_slot, slot);
        EXPECT_EQ(b.detail, std::string("The ") + label +
                                " grid image could not be captured (no Korvessa window or browser tab was open "
                                "to draw it).");
        EXPECT_NE(log.find(std::string("[ReportQueue] The ") + label + " grid image of report " + report_id +
                           " was not captured: no Korvessa window or browser tab is open."),
                  std::string::npos)
            << log;
    }
    // A request refused by the front end must be taken out of the registry just like one that
    // timed out.
    EXPECT_EQ(front->pending->size(), 0u);
    EXPECT_EQ(text(*db, "SELECT status FROM reports WHERE id = '" + report_id + "'"), "complete");
}

// Every failed address check, whatever its kind, keeps the browser away and
// is reported as the guard's refusal.
TEST_F(CollectFixture, AnyFailedAddressCheckIsTheGuardsRefusal) {
    GoogleProfileSection panel = google_profile_not_assessed("x");
    panel.website_url = "https://example.com";
    page->panel = panel;
    audit = good_audit("");
    struct Case {
        FetchError check;
        const char* error_text;  // the check's error as its text form reads
    };
    const Case cases[] = {
        {FetchError::fetch_failed("DNS lookup for example.com failed: Name or service not known"),
         "fetch failed: DNS lookup for example.com failed: Name or service not known"},
        {FetchError::timed_out("DNS lookup for example.com exceeded the remaining fetch budget"),
         "timed out: DNS lookup for example.com exceeded the remaining fetch budget"},
        {FetchError::invalid_input("unsupported URL scheme: ftp"),
         "invalid input: unsupported URL scheme: ftp"},
        {FetchError::target_blocked("example.com resolves to private/reserved address 10.0.0.1"),
         "target blocked: example.com resolves to private/reserved address 10.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_text);
        // A finished report is no longer queued, so each case needs a new one.
        auto rec = db::create_report(*db, "p1", "s1", "ChIJ1", "Business", models::ReportKind::prospect);
        ASSERT_TRUE(rec);
        report_id = rec->id;
        ctx.target_check = [check = c.check](const std::string&) -> std::optional<FetchError> { return check; };
        // The script is shared by the cases, so the count has to start again for each.
        page->measure_calls = 0;
        ASSERT_TRUE(run());
        EXPECT_EQ(page->measure_calls, 0) << "the browser is not sent to a target that failed its check";
        const auto s = stored();
        ASSERT_FALSE(s.blockers.empty());
        // The speed blocker is last because that section is handled after the grid images and the
        // website checks.
        EXPECT_EQ(s.blockers.back().section, "website_speed");
        EXPECT_EQ(s.blockers.back().reason, "ssrf_guard");
        // The check's own text is nested inside the refusal. A timeout therefore reads "target
        // blocked: ... rejected by the SSRF guard: timed out: ...", and the original cause stays
        // readable.
        EXPECT_EQ(
            s.blockers.back().detail,
            std::string("The website could not be measured: target blocked: performance navigation target "
                        "https://example.com rejected by the SSRF guard: ") +
                c.error_text);
    }
}

// The report says what went wrong in a few words; the launcher's messages
// stay out of it.
struct LaunchFailureCase {
    std::string launcher;  // each attempt's error
    std::string cause;
};
// Combines the prepared database and fakes with one launch error per run.
class CollectLaunchFailure : public CollectFixture, public ::testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(CollectLaunchFailure, FailsWithTheChromeTextAndWhatWentWrong) {
    browsers->fail = true;
    browsers->fail_text = GetParam().launcher;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Chrome is required to collect the Google Business Profile and website-speed sections, but the "
              "browser could not be launched: " +
                  GetParam().cause + ". Install Google Chrome (or set its location in Settings) and try again.");
    // Collection stops at "gbp", the first stage that needs the browser. No "failed" event
    // appears, because collect_report returns the error and leaves announcing it to on_failed.
    EXPECT_EQ(front->stages(), (std::vector<std::string>{"starting", "grid", "grid", "gbp"}));
    // The row stays "collecting" for the same reason; on_failed is what marks it as failed.
    EXPECT_EQ(text(*db, "SELECT status FROM reports WHERE id = '" + report_id + "'"), "collecting");
}

// Each launcher text maps to a plain cause. The first row is a text with no cause of its own and
// gets the general "it would not start". The second uses the launcher's own constant, so rewording
// that message does not break the match.
INSTANTIATE_TEST_SUITE_P(
    Launchers, CollectLaunchFailure,
    ::testing::Values(
        LaunchFailureCase{"no chromium here", "it would not start"},
        LaunchFailureCase{std::string(scanner::browser::kNoBrowserInstalledText),
                          "Chrome or Chromium is not installed"},
        LaunchFailureCase{"Browser did not answer on its DevTools pipe within 60s",
                          "it took too long to start (close some programs to free up the computer)"},
        LaunchFailureCase{
            R"(All browser launch strategies failed. Errors: ["System default failed: Browser process exited during start-up (signal: 11): Received signal 11 SEGV_MAPERR"])",
            "it closed while it was starting"},
        LaunchFailureCase{"cannot create profile folder /tmp/k/report-1: Permission denied",
                          "Korvessa could not make a browser profile in its temporary folder (free some disk space "
                          "or check that folder's permissions)"}));

TEST_F(CollectFixture, FailedAuditAndTimedOutBrowserFallBackWithBlockers) {
    // The images arrive but without map tiles, so they are reported as basemap_missing and not as
    // a failed capture.
    front->answer_tiles = app::TileStatus::missing;
    GoogleProfileSection panel = google_profile_not_assessed("x");
    panel.website_url = "https://example.com";
    page->panel = panel;
    // Two timeouts use up both attempts. A third call would return a different error and show in
    // measure_calls.
    page->measurements = {FetchError::timed_out("a"), FetchError::timed_out("b")};
    // Wrapped by hand because audit is an optional around a result, and an error has to become a
    // result first.
    audit = FetchResult<WebsiteAudit>(FetchError::unexpected_status(403));
    WebsiteSpeedSection fb = website_speed_not_assessed("x");
    fb.source = std::string(kSourceSpeedHttpFallback);
    fallback = fb;

    ASSERT_TRUE(run());
    EXPECT_EQ(page->measure_calls, 2);
    const auto s = stored();
    std::vector<std::string> reasons;
    for (const auto& b : s.blockers) reasons.push_back(b.section + ":" + b.reason);
    // The order is that of the collection: grid images, the website's sections, then speed. One
    // failed page read blocks four sections, so the same reason appears four times.
    EXPECT_EQ(reasons, (std::vector<std::string>{"map_visibility:basemap_missing", "map_visibility:basemap_missing",
                                                 "content_seo:http_status", "conversion_tracking:http_status",
                                                 "trust_security:http_status", "ai_readiness:http_status",
                                                 "website_speed:timeout"}));
    EXPECT_EQ(s.blockers[2].detail, "The website could not be read: unexpected HTTP status 403");
    // Compares the beginning of the text only, since rfind with position 0 matches at the start or
    // not at all.
    EXPECT_EQ(s.blockers.back().detail.rfind("The browser test failed (timed out: navigation to https://example.com "
                                             "did not finish within two attempts",
                                             0),
              0u);
    EXPECT_EQ(s.website_speed.source, kSourceSpeedHttpFallback);
    EXPECT_EQ(s.content_seo.source, "not_assessed");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM system_logs WHERE event_type IN ('report_website_degraded', "
                         "'report_performance_degraded', 'report_performance_http_fallback')"),
              3);
    // Event 5 is "performance" as in the full run, and the event after it tells the user that the
    // figures come from the fallback.
    EXPECT_EQ(front->progress_seen[6].detail,
              "browser measurement failed; speed numbers come from the HTTP-level fallback check");
}

TEST_F(CollectFixture, PrivateFinalAddressDiscardsTheMeasurementAndLostChecksThreadBlocks) {
    GoogleProfileSection panel = google_profile_not_assessed("x");
    panel.website_url = "https://example.com";
    page->panel = panel;
    page->measurements = {good_capture()};
    // The measurement itself succeeds, but the tab ends on a private address, as after a redirect.
    // The check before navigation cannot see that, so the result has to be dropped afterwards.
    page->final_url = "http://10.0.0.1/";
    audit.reset();
    ASSERT_TRUE(run());
    const auto s = stored();
    // Four website sections blocked by the lost thread plus one for speed; the grid images succeed
    // and add none. Entry 4 is therefore the speed blocker.
    ASSERT_EQ(s.blockers.size(), 5u);
    // The thrown text "lost" does not reach the report; a fixed message takes its place.
    EXPECT_EQ(s.blockers[0].detail, "The website could not be read: fetch failed: website collection thread failed");
    EXPECT_EQ(s.blockers[4].reason, "ssrf_guard");
    EXPECT_EQ(s.website_speed.source, "not_assessed");
    // A discarded measurement must not leave its images behind either.
    EXPECT_FALSE(std::filesystem::exists(asset("screenshot-mobile.jpg")));
}

TEST_F(CollectFixture, ImageWriteFailureOnlyLeavesTheNameUnset) {
    const auto blocked = data.path() / "not-a-folder";
    std::ofstream(blocked) << "x";
    ctx.app_data_dir = blocked;  // "reports" cannot be made below a file
    audit = good_audit("");
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    const auto s = stored();
    EXPECT_FALSE(s.map_visibility.grid_asset);
    EXPECT_FALSE(s.map_visibility.competitor_grid_asset);
    EXPECT_FALSE(s.grid_capture);
    // The images were captured and only the saving failed, so the map section gets no blocker; the
    // unset names alone show it.
    for (const auto& b : s.blockers) EXPECT_NE(b.section, "map_visibility");
}

TEST_F(CollectFixture, AReportIdTheAssetFolderRefusesIsNamedInTheWriteLine) {
    {
        // The braces give the connection back before run() uses the database.
        auto conn = db->lock_connection();
        ASSERT_TRUE(conn.execute_batch("UPDATE reports SET id = 'bad_id' WHERE id = '" + report_id + "';"));
    }
    // Set after the update, whose condition still needs the old id. The underscore is what the
    // asset folder refuses.
    report_id = "bad_id";
    audit = good_audit("");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The newline fixes the end of the line right after the id: the hint about allowed characters
    // that store_report_asset adds is left out of this log line.
    EXPECT_NE(log.find("[ReportQueue] Grid asset write degraded for bad_id: invalid report id 'bad_id'\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(stored().map_visibility.grid_asset);
}

TEST_F(CollectFixture, ContextFailureFailsTheJobWithoutTouchingTheRow) {
    // The collector asks this function for its context when a job runs, so an error here ends the
    // job before any stage.
    ReportCollector collector([]() -> Result<ReportCollectionContext> {
        return Error("app data directory unavailable: no home");
    }, db, front);
    auto r = korvessa::testing::run_awaitable(io, collector.run({report_id, "p1", "s1", "ChIJ1"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "app data directory unavailable: no home");
    collector.on_failed({report_id, "p1", "s1", "ChIJ1"}, r.error().message);
    // The run did not reach the row, so on_failed leaves it queued. The test with the missing scan
    // shows the other case, where the row does become failed.
    EXPECT_EQ(text(*db, "SELECT status FROM reports WHERE id = '" + report_id + "'"), "queued");
}

// A report deleted while it waited is not an error: the run succeeds and no event follows
// "starting".
TEST_F(CollectFixture, RowNoLongerQueuedEndsCleanlyAfterStarting) {
    ASSERT_TRUE(db::delete_report(*db, report_id));
    ASSERT_TRUE(run());
    EXPECT_EQ(front->stages(), (std::vector<std::string>{"starting"}));
}

TEST_F(CollectFixture, ScanGoneOrRowFailedMeanwhileFailWithTheirTexts) {
    // Takes away the scan while its report is still queued, so the run finds the report but not
    // the data it needs.
    db::testing::exec(*db, "DELETE FROM scan_results; DELETE FROM scans");
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "scan s1 not found \xE2\x80\x94 the scan data required by this report is missing");

    ReportCollector collector([this]() -> Result<ReportCollectionContext> { return ctx; }, db, front);
    // Run and failure handling are separate calls: collect_report returned the text, and on_failed
    // now writes the status, the last progress event and the log row.
    collector.on_failed({report_id, "p1", "s1", "ChIJ1"}, r.error().message);
    EXPECT_EQ(text(*db, "SELECT status FROM reports WHERE id = '" + report_id + "'"), "failed");
    EXPECT_EQ(front->progress_seen.back().stage, "failed");
    // The pattern looks for the quoted key, so the details have to be JSON that names the report.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM system_logs WHERE event_type = 'report_failed' AND details LIKE "
                         "'%\"report_id\"%'"),
              1);
}

TEST(CollectPieces, WebsiteAddressChoice) {
    struct Case {
        std::optional<std::string> profile, domain, place;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {" site.example ", "d.example", std::nullopt, "site.example"},
        {"  ", "d.example", std::nullopt, "https://d.example"},
        {std::nullopt, std::nullopt, "https://www.google.com/maps/place/x", std::nullopt},
        {std::nullopt, std::nullopt, "https://www.google.com/about", "https://www.google.com/about"},
        {std::nullopt, std::nullopt, "ftp://files.example/", std::nullopt},
        {std::nullopt, std::nullopt, "no-scheme.example", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_website_url(c.profile, c.domain, c.place), c.want) << c.profile.value_or("-") << "|"
                                                                               << c.place.value_or("-");
}

// The place appears in two results, first with blank texts only and then with a rating of 4.0.
// Blank texts are not facts and the second entry is not consulted, so nothing is found.
TEST(CollectPieces, ProfileFactsComeFromTheFirstEntryOnly) {
    std::vector<models::ScanResult> rows(2);
    models::TopResult first;
    first.place_id = "P";
    first.category = "   ";
    first.address = " ";
    models::TopResult later = first;
    later.rating = 4.0;
    rows[0].top_results = {first};
    rows[1].top_results = {later};
    EXPECT_FALSE(profile_facts_from_scan(rows, "P", "at"));

    GoogleProfileSection facts;
    facts.address = "Main St";
    GoogleProfileSection panel;
    // An empty list is a value, not a gap, so it has to survive the merge as an empty list and not
    // become unset.
    panel.categories = std::vector<std::string>{};
    auto merged = build_google_profile_section(facts, panel, "at");
    EXPECT_EQ(merged.address, "Main St");
    EXPECT_EQ(merged.categories, std::vector<std::string>{});
    EXPECT_EQ(merged.source, "scan data + Google Maps panel");
}

// What the scan did not list still comes from the panel.
TEST(CollectPieces, ScanFiguresFirstFallBackOnThePanel) {
    GoogleProfileSection facts;
    facts.review_count = 10;
    GoogleProfileSection panel;
    panel.rating = 4.8;
    panel.review_count = 25;
    // With the scan preferred, its 10 reviews win over the panel's 25, while the rating it lacks
    // is taken from the panel as 4.8.
    const auto merged = build_google_profile_section(facts, panel, "at", ProfileFigures::scan);
    EXPECT_EQ(merged.rating, 4.8);
    EXPECT_EQ(merged.review_count, 10);
}

TEST(CollectPieces, GridAnswerWithoutTilesButWithThemeIsBasemapMissing) {
    std::vector<CollectionBlocker> blockers;
    // An unknown tile status with no theme is let through. Once a theme is sent, the same status
    // counts as missing tiles and one blocker is added, which the return value reports.
    app::GridCaptureReply plain{kPng, app::TileStatus::unknown, "", ""};
    EXPECT_FALSE(push_grid_capture_blocker(blockers, plain, "business's", "grid"));
    app::GridCaptureReply themed{kPng, app::TileStatus::unknown, "dark", ""};
    EXPECT_TRUE(push_grid_capture_blocker(blockers, themed, "top competitor's", "competitor"));
    ASSERT_EQ(blockers.size(), 1u);
    EXPECT_EQ(blockers[0].detail, "The top competitor's grid image rendered without map tiles, so it was not saved.");
}

}  // namespace
}  // namespace korvessa::reports
