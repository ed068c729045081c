/*
 * Collects the data for one report from a finished scan, a browser session, website checks and
 * grid images drawn by the front end, then scores and stores it. collect_report runs the stages in
 * order and hands one Working record through them by reference; stages fill sections there and
 * append blockers for much of what they could not get. File, browser and network work goes through
 * blocking() to the context's blocking executor, while database calls run directly in the
 * coroutine. The grid and browser-launch steps can end the job with an error; a failed website
 * check, speed test or image write only leaves gaps in the report. ReportCollector::run builds a
 * context for each job, and on_failed stores and announces a failure.
 */
#include "reports/collect/collect.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <future>

#include "app/event_bus.hpp"
#include "app/logging.hpp"
#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "json/writer.hpp"
#include "models/report_score.hpp"
#include "reports/audit/speed_fallback.hpp"
#include "reports/collect/assets.hpp"
#include "reports/score/map_visibility.hpp"
#include "reports/score/scoring.hpp"
#include "scanner/engine/async.hpp"
#include "scanner/engine/failure_reasons.hpp"
#include "util/net_guard.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/url.hpp"
#include "util/uuid.hpp"

namespace korvessa::reports {

namespace asio = boost::asio;
using scanner::engine::on_blocking;

namespace {

// Adds the newline itself, so callers pass a line without one.
void eprint(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A JSON object of texts, keys in ascending byte order.
std::string text_details(std::vector<std::pair<std::string, std::string>> members) {
    // Pairs compare by key first and by value second, so report_id and error come out as error,
    // report_id. Nothing here merges duplicates: a key passed twice would be written twice.
    std::sort(members.begin(), members.end());
    std::string out;
    json::Writer w(out);
    w.begin_object();
    for (const auto& [k, v] : members) {
        w.key(k);
        w.string(v);
    }
    w.end_object();
    return out;
}

void log_warning(db::Database& db, std::string_view type, const std::string& description,
                 std::vector<std::pair<std::string, std::string>> details) {
    db::write_system_log(db, models::LogCategory::system, models::LogSeverity::warning, type, description,
                         text_details(std::move(details)));
}

// Progress is optional. With no event sink in the context the stage goes unannounced and the
// collection carries on.
void stage(const ReportCollectionContext& ctx, const std::string& report_id, std::string name,
           std::optional<std::string> detail = std::nullopt) {
    if (ctx.events) ctx.events->progress({report_id, std::move(name), std::move(detail)});
}

// Runs `work` on the blocking executor. Callers hand in a named function:
// g++ 12 destroys class temporaries of a co_await expression twice.
template <class R>
asio::awaitable<R> blocking(const ReportCollectionContext& ctx, std::function<R()>& work) {
    // Moves the function out of the caller's variable, so that variable is spent afterwards. A
    // caller that needs to run the same work again has to pass a copy, as speed_stage does for its
    // retry.
    return on_blocking<R>(ctx.blocking, std::move(work));
}

// The job's working record.
struct Working {
    // Taken once at the start of the job and used for every section, so the sections of one report
    // agree on their time however long the stages take.
    std::string collected_at;
    models::Scan scan;
    std::vector<models::ScanResult> results;
    MapVisibilitySection map_visibility;
    // Filled only when settle_grid_capture decides to keep the answer. It holds the image bytes
    // until assets_stage writes them to disk and resets it.
    std::optional<app::GridCaptureReply> business_capture;
    std::optional<app::GridCaptureReply> competitor_capture;
    std::vector<CollectionBlocker> blockers;
    GoogleProfileSection google_profile;
    // Set by website_stage. While it is empty, both the website and the speed stage leave their
    // sections as not assessed.
    std::optional<std::string> website_url;
    ContentSeoSection content_seo;
    ConversionTrackingSection conversion_tracking;
    TrustSecuritySection trust_security;
    AiReadinessSection ai_readiness;
    WebsiteSpeedSection website_speed;
    // The image bytes of a browser measurement that was kept. The HTTP fallback produces none, so
    // this stays empty then.
    std::optional<std::pair<std::string, std::string>> screenshots;  // desktop, mobile
    // Theme and zoom of the business's grid image, set only once that file has been stored.
    // Nothing comparable is kept for the competitor's image.
    std::optional<GridCaptureMeta> grid_capture;
};

// Searches all scan results in order for the place and returns the first non-empty value of the
// chosen field. A match whose field is missing or empty does not stop the search: if the place has
// no domain in the first result but one in the third, the third's is returned.
std::optional<std::string> first_scan_field(const std::vector<models::ScanResult>& results,
                                            std::string_view place_id,
                                            std::optional<std::string> models::TopResult::*field) {
    for (const auto& r : results)
        for (const auto& t : r.top_results)
            if (t.place_id && *t.place_id == place_id && (t.*field) && !(t.*field)->empty()) return t.*field;
    return std::nullopt;
}

// Treats a missing text and one made only of white space alike, so callers need a single test for
// "nothing usable".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = util::trim_unicode(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

// The URL must have a host, because it is dereferenced unchecked; normalize_website_url tests for
// that before calling.
bool is_google_maps_page(const util::Url& url) {
    std::string host = *url.host;
    // Host names are case-insensitive, so ASCII letters are lowered before comparing. The path
    // below is compared as it stands.
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // ".google.com" has 11 characters, so the length test demands something in front of it.
    // "maps.google.com" matches through the suffix, while "notgoogle.com" fails for want of the
    // dot.
    const bool google = host == "google.com" || (host.size() > 11 && host.ends_with(".google.com"));
    if (!google) return false;
    const std::string path = url.path_text();
    // Matches the whole path segment: "/maps" and "/maps/place" count, "/mapsfoo" does not.
    return path == "/maps" || path.starts_with("/maps/");
}

// ------------------------------------------------------------------ grid

struct GridCapture {
    // Empty together with an empty `unreachable` when no reply was obtained although no send
    // failed; settle_grid_capture then reports it as an answer that did not come in time.
    std::optional<app::GridCaptureReply> answer;
    // Set when the request reached no front end: why, for the log.
    std::optional<std::string> unreachable;
};

// The texts and ranks are taken by value so that they live in the coroutine's frame across the
// wait. The context and the job are references and must outlive the awaitable.
asio::awaitable<GridCapture> request_grid_capture(const ReportCollectionContext& ctx,
                                                  const scanner::engine::ReportJob& job, std::string place_id,
                                                  std::optional<std::string> business_name,
                                                  std::vector<models::PointRank> point_ranks) {
    // Without a registry no answer could be matched to a request, so none is sent.
    if (!ctx.pending_asset_requests) co_return GridCapture{};
    ReportAssetRequest request;
    // A fresh id for each request keeps the answers for the business and the competitor apart,
    // although both carry the same report and scan ids.
    request.request_id = util::new_uuid_v4();
    request.report_id = job.report_id;
    request.scan_id = job.scan_id;
    request.place_id = std::move(place_id);
    request.point_ranks = std::move(point_ranks);
    request.business_name = std::move(business_name);
    // Registered before the event goes out, so no answer arrives unregistered.
    auto slot = ctx.pending_asset_requests->register_request(request.request_id);
    // A context without an event sink is handled like a send that failed for lack of a front end,
    // so both take the same way out below.
    Result<void> sent = ctx.events ? ctx.events->asset_request(request) : Error(std::string(app::kNoFrontEnd));
    if (!sent) {
        // Nothing will wait for this id any more, so its registration is withdrawn before
        // returning instead of being left in the registry.
        ctx.pending_asset_requests->abandon(request.request_id);
        co_return GridCapture{std::nullopt, sent.error().message};
    }
    // Named, not a temporary inside co_await: g++ 12 mishandles that.
    GridCapture capture;
    // Suspends until the front end replies or capture_timeout has passed.
    capture.answer = co_await app::await_asset_reply(*ctx.pending_asset_requests, request.request_id, slot,
                                                     ctx.capture_timeout);
    co_return capture;
}

// Says at once, in the log and in the report's blockers, that no front end
// drew the image; else the answer's own blocker, if any. True when the
// capture is not kept.
bool settle_grid_capture(const scanner::engine::ReportJob& job, std::vector<CollectionBlocker>& blockers,
                         const GridCapture& capture, std::string_view label, std::string_view slot) {
    // Without a failed send, the reply or its absence is judged by push_grid_capture_blocker. The
    // lines below deal only with a request that could not be delivered.
    if (!capture.unreachable) return push_grid_capture_blocker(blockers, capture.answer, label, slot);
    app::log_warn(fmt::format("[ReportQueue] The {} grid image of report {} was not captured: {}. Keep the "
                              "Korvessa window or a browser tab on it open while reports are collected.",
                              label, job.report_id, *capture.unreachable));
    blockers.push_back(unreachable_grid_capture_blocker(label, slot));
    return true;
}

// Fills the map section and asks for the grid images. The stage fails only when the place is not
// in the scan; a missing image becomes a blocker and the report goes on.
asio::awaitable<Result<void>> grid_stage(const ReportCollectionContext& ctx, const scanner::engine::ReportJob& job,
                                         Working& w) {
    stage(ctx, job.report_id, "grid");
    auto visibility = build_map_visibility(w.scan, w.results, job.place_id, w.scan.keyword, w.collected_at);
    // Checked before the section is dereferenced below. A report cannot be built for a place the
    // scan does not contain, so this ends the job before any browser is started.
    if (visibility.not_found) co_return Error(place_not_in_scan_error(*visibility.not_found));
    w.map_visibility = std::move(*visibility.section);
    // The project row only refines the section. If it cannot be read or is gone, the size and
    // shape that build_map_visibility set stay in place.
    if (auto project = db::get_project_row(*ctx.db, job.project_id); project && *project) {
        // The stored size is signed. Without the clamp, -1 would become 4294967295 in the unsigned
        // field; with it, the size becomes 0.
        w.map_visibility.grid_size = static_cast<std::uint32_t>(std::max(0, (*project)->grid_size));
        w.map_visibility.grid_shape = (*project)->grid_shape;
    }
    // Sent along with the image request. A failed or empty lookup just leaves the name out.
    std::optional<std::string> business_name;
    if (auto report = db::get_report(*ctx.db, job.report_id); report && *report)
        business_name = (*report)->business_name;

    std::vector<models::PointRank> business_points;
    // The position in point_ranks is the grid point's index, and unranked points are skipped.
    // Ranks of 3, none and 7 give the pairs (0, 3) and (2, 7), so the index has to travel with
    // each rank.
    for (std::size_t i = 0; i < w.map_visibility.point_ranks.size(); ++i)
        if (const auto& rank = w.map_visibility.point_ranks[i])
            business_points.push_back({static_cast<std::int32_t>(i), *rank});
    // The two captures run one after the other, so a front end that stays silent can hold this
    // stage for twice capture_timeout.
    GridCapture business =
        co_await request_grid_capture(ctx, job, job.place_id, business_name, std::move(business_points));

    // Reads the map section, so that has to be filled first. No competitor means neither a second
    // request nor a blocker about its image.
    const auto competitor = top_competitor_point_ranks(job.scan_id, w.results, w.map_visibility);
    GridCapture rival;
    if (competitor) {
        stage(ctx, job.report_id, "grid", "capturing competitor grid");
        rival = co_await request_grid_capture(ctx, job, competitor->place_id, competitor->name,
                                              competitor->point_ranks);
    }
    // A true result means the image is not kept and its blocker is already recorded. Only a false
    // result lets the answer move into the working record for assets_stage to write.
    if (!settle_grid_capture(job, w.blockers, business, "business's", "grid"))
        w.business_capture = std::move(business.answer);
    if (competitor && !settle_grid_capture(job, w.blockers, rival, "top competitor's", "competitor"))
        w.competitor_capture = std::move(rival.answer);
    co_return Result<void>{};
}

// ------------------------------------------------------------------ website

asio::awaitable<void> website_stage(const ReportCollectionContext& ctx, const scanner::engine::ReportJob& job,
                                    Working& w) {
    // Needs the google_profile section as the panel read left it, because the profile's own
    // website address comes first, ahead of the scan's domain and place URL.
    w.website_url = normalize_website_url(w.google_profile.website_url,
                                          first_scan_field(w.results, job.place_id, &models::TopResult::domain),
                                          first_scan_field(w.results, job.place_id, &models::TopResult::place_url));
    std::string website_detail = "skipped: no website URL from the profile or the scan";
    if (w.website_url) website_detail = *w.website_url;
    stage(ctx, job.report_id, "website", std::move(website_detail));
    // All four sections get their not-assessed form first, so each early return below leaves the
    // report complete in shape.
    w.content_seo = content_seo_not_assessed(w.collected_at);
    w.conversion_tracking = flag_section_not_assessed<ConversionTrackingSection>(w.collected_at);
    w.trust_security = flag_section_not_assessed<TrustSecuritySection>(w.collected_at);
    w.ai_readiness = ai_readiness_not_assessed(w.collected_at);
    if (!w.website_url) co_return;

    using Outcome = std::optional<WebsiteChecksOutcome>;
    // Empty when no checks are configured or when they threw. That differs from a filled outcome
    // whose audit is itself an error.
    Outcome outcome;
    if (ctx.website_checks) {
        // The closure holds copies of the profile, the URL and the time because it runs on another
        // thread. The catch keeps an exception from reaching the coroutine, where it would end the
        // whole job over one part of the report.
        std::function<Outcome()> work1 = [checks = ctx.website_checks, profile = w.google_profile, url = *w.website_url,
                  at = w.collected_at]() -> Outcome {
                try {
                    return checks(profile, url, at);
                } catch (...) {
                    return std::nullopt;  // the thread's work was lost
                }
            };
        outcome = co_await blocking<Outcome>(ctx, work1);
    }
    // Stands for the case where no outcome came back; a real outcome replaces it. Either way the
    // code below has just one error to report.
    FetchResult<WebsiteAudit> audit = FetchError::fetch_failed("website collection thread failed");
    if (outcome) audit = std::move(outcome->audit);
    if (!audit) {
        const std::string error = audit.error().text();
        eprint(fmt::format("[ReportQueue] Website collection degraded for {}: {}", job.report_id, error));
        // One blocker for each of the four website sections, all with the same reason and text.
        for (auto& b : website_failure_blockers(audit.error())) w.blockers.push_back(std::move(b));
        log_warning(*ctx.db, "report_website_degraded",
                    fmt::format("Website collection degraded for report {}: {}", job.report_id, error),
                    {{"report_id", job.report_id}, {"error", error}});
        co_return;
    }
    w.content_seo = std::move(audit->content_seo);
    w.conversion_tracking = std::move(audit->conversion_tracking);
    w.trust_security = std::move(audit->trust_security);
    w.ai_readiness = std::move(audit->ai_readiness);
    // Must follow the move of trust_security above, which would otherwise overwrite spf and dmarc.
    // When the DNS lookup failed, the two fields keep what the audit's section carried.
    if (outcome->dns) {
        w.trust_security.spf = outcome->dns->spf;
        w.trust_security.dmarc = outcome->dns->dmarc;
    }
}

// ------------------------------------------------------------------ speed

asio::awaitable<void> speed_stage(const ReportCollectionContext& ctx, const scanner::engine::ReportJob& job,
                                  Working& w, CollectionPage* page) {
    // Needs both a URL and an open page; the page is null when the browser started but no page
    // could be opened.
    const bool runs = w.website_url && page != nullptr;
    std::optional<std::string> skipped;
    if (!runs) skipped = "skipped: no website URL or no browser session";
    stage(ctx, job.report_id, "performance", std::move(skipped));
    // The section starts as not assessed and without screenshots. The early returns rely on that,
    // as they leave it untouched.
    w.website_speed = website_speed_not_assessed(w.collected_at);
    w.screenshots.reset();
    if (!runs) co_return;
    const std::string url = *w.website_url;

    using Measured = FetchResult<SpeedCapture>;
    // Filled when the check refuses the URL. It also stays empty when no target_check is set, and
    // the browser then navigates without one.
    std::optional<FetchError> refused;
    if (ctx.target_check) {
        std::function<std::optional<FetchError>()> work2 = [check = ctx.target_check, url] { return check(url); };
        refused = co_await blocking<std::optional<FetchError>>(ctx, work2);
    }
    // Kept as a reusable function because a timeout runs it a second time. The page pointer stays
    // valid since the caller owns the page and awaits this stage before releasing it. A thrown
    // exception becomes a Browser error, which is not retried.
    std::function<Measured()> measure_once = [page, url, at = w.collected_at]() -> Measured {
        try {
            return page->measure_website(url, at);
        } catch (const std::exception& e) {
            return FetchError::browser(e.what());
        }
    };
    // Only a starting value; both branches below replace it.
    Measured measured = FetchError::browser("not measured");
    bool navigated = false;
    if (!refused) {
        // A copy, because blocking() moves its argument out. Passing measure_once itself would
        // leave nothing to call for the retry.
        std::function<Measured()> first = measure_once;
        measured = co_await blocking<Measured>(ctx, first);
        // Separates a real navigation from a refused target, so that the retry below can run only
        // after the browser has actually been sent to the URL.
        navigated = true;
    } else {
        // Whatever kind the check failed with (a host that does not resolve
        // too), the browser was kept away from it by the guard.
        measured = FetchError::target_blocked(fmt::format(
            "performance navigation target {} rejected by the SSRF guard: {}", url, refused->text()));
    }
    // A timeout gets one more try; other errors are accepted at once. If the second try succeeds,
    // its measurement is used as though it were the first.
    if (navigated && !measured && measured.error().kind == FetchError::Kind::TimedOut) {
        eprint(fmt::format("[ReportQueue] Performance navigation timed out for {} ({}); retrying once", url,
                           measured.error().detail));
        measured = co_await blocking<Measured>(ctx, measure_once);
        // Only a second timeout gets the wording about two attempts. If the retry fails in another
        // way, that error stays and decides the blocker's reason.
        if (!measured && measured.error().kind == FetchError::Kind::TimedOut)
            measured = FetchError::timed_out(fmt::format(
                "navigation to {} did not finish within two attempts; the site may block automated browsers", url));
    }

    // Has three states: empty when no fallback ran, an error when it ran and failed, and a section
    // when it measured something.
    std::optional<FetchResult<WebsiteSpeedSection>> fallback;
    if (!measured) {
        const std::string error = measured.error().text();
        eprint(fmt::format("[ReportQueue] Performance collection degraded for {}: {}", job.report_id, error));
        log_warning(*ctx.db, "report_performance_degraded",
                    fmt::format("Website speed collection degraded for report {}: {}", job.report_id, error),
                    {{"report_id", job.report_id}, {"error", error}});
        if (ctx.speed_fallback) {
            std::function<FetchResult<WebsiteSpeedSection>()> work3 = [fb = ctx.speed_fallback, url,
                                                                        at = w.collected_at] { return fb(url, at); };
            fallback = co_await blocking<FetchResult<WebsiteSpeedSection>>(ctx, work3);
        }
    } else {
        // Starts as blocked, so a failed read or a missing URL discards the measurement. A passing
        // final_url_check clears it, as does a context that has no such check.
        bool blocked = true;
        std::function<Result<std::optional<std::string>>()> work4 = [page] { return page->current_url(); };
        // Read after the measurement, because redirects and scripts may have taken the page
        // somewhere other than the URL that was checked before navigating.
        auto final_url = co_await blocking<Result<std::optional<std::string>>>(ctx, work4);
        if (!final_url) {
            eprint(fmt::format("[ReportQueue] Performance final URL read failed for {}: {}; treating as blocked",
                               job.report_id, final_url.error().message));
        } else if (!*final_url) {
            eprint(fmt::format("[ReportQueue] Performance final URL unreadable for {}; treating as blocked",
                               job.report_id));
        } else if (ctx.final_url_check) {
            std::function<bool()> work5 = [check = ctx.final_url_check, u = **final_url] { return check(u); };
            blocked = co_await blocking<bool>(ctx, work5);
        } else {
            blocked = false;
        }
        if (blocked) {
            w.blockers.push_back({"website_speed", "ssrf_guard",
                                  "Chrome's final page URL pointed at a private or local host; the measurement and "
                                  "screenshots were discarded.",
                                  std::nullopt, std::nullopt});
            eprint(fmt::format("[ReportQueue] Performance final URL failed the SSRF host check for {}: discarding "
                               "the measurement and screenshots",
                               job.report_id));
            log_warning(*ctx.db, "report_performance_blocked",
                        fmt::format("Website speed measurement for report {} was discarded: Chrome's final page URL "
                                    "pointed at a private or local host.",
                                    job.report_id),
                        {{"report_id", job.report_id}});
            // Leaves before the measurement is copied into the working record, so the section
            // stays not assessed and no screenshots are stored. The blocker above tells the reader
            // why.
            co_return;
        }
    }

    // Both tests are needed: the outer one says the fallback ran, the inner one that it succeeded.
    const bool fallback_measured = fallback && fallback->has_value();
    std::optional<FetchError> browser_error;
    if (!measured) browser_error = measured.error();
    // A failed browser test is reported even when the fallback produced numbers, in different
    // words. A successful one gives no error and therefore no blocker.
    if (auto blocker = speed_failure_blockers(browser_error, fallback_measured)) w.blockers.push_back(*blocker);

    if (measured) {
        w.website_speed = std::move(measured->section);
        // Desktop comes first and mobile second; assets_stage relies on this order when it picks
        // the file names.
        w.screenshots = std::make_pair(std::move(measured->desktop_jpeg), std::move(measured->mobile_jpeg));
    } else if (fallback_measured) {
        w.website_speed = std::move(**fallback);
    }
    // Goes by the source recorded in the section itself. The stage is announced a second time, now
    // with a detail saying where the numbers come from.
    if (w.website_speed.source == kSourceSpeedHttpFallback) {
        stage(ctx, job.report_id, "performance",
              "browser measurement failed; speed numbers come from the HTTP-level fallback check");
        log_warning(*ctx.db, "report_performance_http_fallback",
                    fmt::format("Website speed for report {} was measured by the HTTP-level fallback (the full "
                                "browser test failed); server response and page weight are partial views",
                                job.report_id),
                    {{"report_id", job.report_id}});
    }
}

// ------------------------------------------------------------------ browser + gbp

struct BrowserHold {
    // What the browser part of the job holds: the session, a page opened on it, and the profile
    // folder Chrome runs in.
    std::shared_ptr<scanner::engine::BrowserSession> session;
    // Declared after the session, so it is destroyed before it if an exception unwinds the frame.
    // The normal path releases it explicitly ahead of the shutdown.
    std::unique_ptr<CollectionPage> page;
    // May be empty when no profile could be prepared. Writing the preferences is then skipped, but
    // the launch still goes ahead.
    std::filesystem::path profile;
};

// Covers everything that needs the open browser: the profile panel, then the website, then the
// speed test. Only unreadable settings or a failed launch make it return an error; later failures
// degrade the sections.
asio::awaitable<Result<void>> profile_and_browser_stages(const ReportCollectionContext& ctx,
                                                         const scanner::engine::ReportJob& job, Working& w,
                                                         ProfileFigures figures) {
    const std::string place_url = maps_place_url(job.place_id);
    // Gathered before the browser starts, so the profile section has something to fall back on if
    // the panel cannot be read.
    auto facts = profile_facts_from_scan(w.results, job.place_id, w.collected_at);
    stage(ctx, job.report_id, "gbp");
    // (No conditional expressions of class type in coroutines: g++ 12 destroys
    // their temporaries twice.)
    if (facts)
        w.google_profile = *facts;
    else
        w.google_profile = google_profile_not_assessed(w.collected_at);
    // Tells at the end whether the section came from the panel or rests on the scan alone.
    bool panel_read = false;

    // Loaded before a profile folder or a browser exists, so this error return has nothing to
    // clean up.
    auto settings = db::load_settings(*ctx.db);
    if (!settings) co_return Error("database error loading settings: " + settings.error().message);

    const std::string label = "report_id=" + job.report_id;
    BrowserHold hold;
    hold.profile = co_await ctx.housekeeping.prepare_profile(scanner::browser::ProfilePool::scanner);
    if (!hold.profile.empty()) {
        // Has to be finished before the launch below, since Chrome reads its preferences from the
        // profile folder when it starts. A failed write is logged and does not stop the job.
        std::function<Result<void>()> prefs = [dir = hold.profile] { return write_speed_browser_preferences(dir); };
        auto written = co_await blocking<Result<void>>(ctx, prefs);
        if (!written)
            eprint(fmt::format("[ReportQueue] Browser preferences for {} not written: {}", job.report_id,
                               written.error().message));
    }
    // The single sign of failure for the launch. Once the check below is passed, hold.session is
    // set, and the later code uses it without testing.
    std::optional<std::string> launch_error;
    if (!ctx.browsers) {
        launch_error = "no browser is available";
    } else {
        scanner::engine::LaunchOptions options;
        options.chrome_path = settings->chrome_path;
        options.profile_dir = hold.profile;
        std::shared_ptr<scanner::engine::Timers> timers = ctx.timers;
        // A context that supplies no timers gets its own for the retries of this launch.
        if (!timers) timers = std::make_shared<scanner::engine::SteadyTimers>();
        auto launched =
            co_await scanner::engine::launch_browser_with_retry(ctx.browsers, std::move(options), std::move(timers));
        if (launched.session)
            hold.session = std::move(launched.session);
        else
            launch_error = launched.error.value_or("unknown launch failure");
    }
    if (launch_error) {
        // This path returns early and never reaches the clean-up at the end of the function, so
        // the profile folder has to be removed here.
        co_await ctx.housekeeping.remove_profile(hold.profile, label);
        // The launcher's messages are for the log; the report says what went wrong.
        eprint(fmt::format("[ReportQueue] Browser launch failed for {}: {}", job.report_id, *launch_error));
        co_return Error(
            "Chrome is required to collect the Google Business Profile and website-speed sections, but the browser "
            "could not be launched: " +
            scanner::engine::launch_failure_cause(*launch_error) +
            ". Install Google Chrome (or set its location in Settings) and try again.");
    }

    // The page is optional. Without one, the panel read and the speed test are skipped while the
    // website checks still run, as they do not use the browser.
    if (ctx.open_page) {
        // The closure copies the shared pointer, so the session stays alive while the page is
        // being opened on the other thread.
        std::function<Result<std::unique_ptr<CollectionPage>>()> work6 = [open = ctx.open_page, session = hold.session]() -> Result<std::unique_ptr<CollectionPage>> {
                try {
                    return open(*session);
                } catch (const std::exception& e) {
                    return Error(e.what());
                }
            };
        auto page = co_await blocking<Result<std::unique_ptr<CollectionPage>>>(ctx, work6);
        if (page)
            hold.page = std::move(*page);
        else
            eprint(fmt::format("[ReportQueue] New page failed for {} ({}); GBP panel/performance degrading",
                               job.report_id, page.error().message));
    }

    if (hold.page) {
        // Lent to the closure; hold keeps ownership, and this function waits for the work to
        // finish before it can release the page.
        CollectionPage* page = hold.page.get();
        std::function<FetchResult<GoogleProfileSection>()> work7 = [page, place_url, at = w.collected_at]() -> FetchResult<GoogleProfileSection> {
                try {
                    return page->read_business_profile(place_url, at);
                } catch (const std::exception& e) {
                    return FetchError::browser(e.what());
                }
            };
        auto panel = co_await blocking<FetchResult<GoogleProfileSection>>(ctx, work7);
        if (panel) {
            // With scan facts the two sources are merged and `figures` decides which rating and
            // review count win. Without them the panel's section is used as it came.
            if (facts)
                w.google_profile =
                    build_google_profile_section(*facts, std::move(*panel), w.collected_at, figures);
            else
                w.google_profile = std::move(*panel);
            panel_read = true;
        } else {
            // The section keeps the scan facts or its not-assessed form. This failure goes to the
            // log and the error output, but adds no blocker to the report.
            const std::string error = panel.error().text();
            eprint(fmt::format("[ReportQueue] GBP panel collection degraded for {} (tried {}): {}", job.report_id,
                               place_url, error));
            log_warning(*ctx.db, "report_gbp_degraded",
                        fmt::format("Google Business Profile panel collection degraded for report {} (tried {}): {}",
                                    job.report_id, place_url, error),
                        {{"report_id", job.report_id}, {"panel_url", place_url}, {"error", error}});
        }
    }
    // Marks facts that stand without a panel, whether the read failed or no page was open. A
    // section with neither source stays not assessed and keeps its own source.
    if (!panel_read && facts) w.google_profile.source = std::string(kSourceScanPanelUnavailable);

    // The order matters: website_stage takes the URL from the profile section filled above, and
    // speed_stage then measures the URL that website_stage settled on.
    co_await website_stage(ctx, job, w);
    co_await speed_stage(ctx, job, w, hold.page.get());

    // B7 to B9: the page goes with the browser.
    hold.page.reset();
    std::string close_label = "report_complete " + label;
    // The browser is shut down first, leftover processes are killed next and the folder goes last.
    // A Chrome still running could hold files in the profile or write new ones while it is being
    // removed.
    co_await hold.session->shutdown(std::move(close_label));
    std::string pool = "scanner";
    co_await ctx.housekeeping.kill_stale_chrome(scanner::engine::scan_browser_markers(), std::move(pool));
    co_await ctx.housekeeping.remove_profile(hold.profile, label);
    co_return Result<void>{};
}

// ------------------------------------------------------------------ assets + scoring

// One image file; false (after its diagnostic line) when the write failed.
asio::awaitable<bool> store_asset(const ReportCollectionContext& ctx, const std::string& report_id,
                                  const char* name, const char* what, std::string& bytes) {
    // Moves the image out of the caller's string, which is spent afterwards whether or not the
    // write succeeds. The other values are copied because the work runs on another thread.
    std::function<AssetResult<std::filesystem::path>()> work = [dir = ctx.app_data_dir, id = report_id,
                                                                  file = std::string(name),
                                                                  data = std::move(bytes)] {
        return store_report_asset(dir, id, file, data);
    };
    auto stored = co_await blocking<AssetResult<std::filesystem::path>>(ctx, work);
    // A failed write is printed and answered with false, never thrown back as an error. The caller
    // then leaves the asset's name out of the report.
    if (stored) co_return true;
    // The collection's own wording of a refused id, without the asset rules' explanation.
    const std::string error = stored.error().kind == ReportAssetError::Kind::InvalidReportId
                                  ? "invalid report id '" + report_id + "'"
                                  : stored.error().text;
    eprint(fmt::format("[ReportQueue] {} write degraded for {}: {}", what, report_id, error));
    co_return false;
}

// Writes the images held in the working record. A section names an image only after its file was
// stored, so the report does not point to a file whose write failed.
asio::awaitable<void> assets_stage(const ReportCollectionContext& ctx, const scanner::engine::ReportJob& job,
                                   Working& w) {
    stage(ctx, job.report_id, "assets");
    if (w.business_capture) {
        // Built before the capture is reset below, and recorded only if the image itself was
        // stored.
        GridCaptureMeta meta{w.business_capture->theme, w.business_capture->zoom};
        if (co_await store_asset(ctx, job.report_id, "grid.png", "Grid asset", w.business_capture->png)) {
            w.map_visibility.grid_asset = "grid.png";
            w.grid_capture = std::move(meta);
        }
        // Frees the capture after a failed write too; there is no second attempt.
        w.business_capture.reset();
    }
    if (w.competitor_capture) {
        if (co_await store_asset(ctx, job.report_id, "grid-competitor.png", "Competitor grid asset",
                                 w.competitor_capture->png))
            w.map_visibility.competitor_grid_asset = "grid-competitor.png";
        w.competitor_capture.reset();
    }
    if (w.screenshots) {
        // The second member is the mobile image and the first the desktop one. Each is stored on
        // its own, so one can be missing while the other is shown.
        if (co_await store_asset(ctx, job.report_id, "screenshot-mobile.jpg", "Mobile screenshot",
                                 w.screenshots->second))
            w.website_speed.mobile_screenshot = "screenshot-mobile.jpg";
        if (co_await store_asset(ctx, job.report_id, "screenshot-desktop.jpg", "Desktop screenshot",
                                 w.screenshots->first))
            w.website_speed.desktop_screenshot = "screenshot-desktop.jpg";
        w.screenshots.reset();
    }
}

// Scores the sections and stores sections, score and score version in one database call. Returns
// the score so that the caller can announce it.
Result<models::ReportScore> complete_report_collection(db::Database& db, std::string_view report_id,
                                                       const ReportSections& sections) {
    auto score = score_report(sections);
    auto sections_json = serialize_report_data(sections);
    if (!sections_json) return Error("failed to serialize sections: " + sections_json.error().message);
    const std::string score_json = models::serialize_report_score(score);
    auto changed = db::complete_report(db, report_id, *sections_json, score_json, kScoreVersion);
    if (!changed) return Error("database error completing report: " + changed.error().message);
    // False means the database accepted the call but changed no row, so this run must not announce
    // a completed report.
    if (!*changed)
        return Error("report " + std::string(report_id) +
                     " was no longer in the collecting state (recovered or deleted); completion skipped");
    return score;
}

}  // namespace

// ------------------------------------------------------------------ public pieces

std::string report_asset_request_json(const ReportAssetRequest& r) {
    std::string out;
    json::Writer w(out);
    // An absent value is written as null instead of leaving out the key, so every request has the
    // same set of keys.
    auto optional_text = [&](const std::optional<std::string>& v) {
        if (v)
            w.string(*v);
        else
            w.null();
    };
    w.begin_object();
    w.key("request_id");
    w.string(r.request_id);
    w.key("report_id");
    optional_text(r.report_id);
    w.key("scan_id");
    w.string(r.scan_id);
    w.key("place_id");
    optional_text(r.place_id);
    w.key("point_ranks");
    w.begin_array();
    // The list can have gaps, since grid_stage leaves out unranked points. A reader has to place
    // each rank by its point_index, not by its position here.
    for (const auto& pr : r.point_ranks) {
        w.element();
        w.begin_object();
        w.key("point_index");
        w.integer(pr.point_index);
        w.key("rank");
        w.integer(pr.rank);
        w.end_object();
    }
    w.end_array();
    w.key("business_name");
    optional_text(r.business_name);
    w.key("zoom_offset");
    w.integer(r.zoom_offset);
    w.end_object();
    return out;
}

namespace {
// Passes the collection's events on to the application's event bus. The two kinds differ in how a
// failed send is treated: progress ignores it, an image request reports it.
class BusSink final : public ReportEventSink {
public:
    explicit BusSink(std::shared_ptr<app::EventBus> bus) : bus_(std::move(bus)) {}
    void progress(const ReportProgress& p) override {
        // The result is dropped on purpose: collection does not depend on anyone watching its
        // progress.
        if (bus_) (void)bus_->emit_text(app::events::kReportProgress, serialize_report_progress(p));
    }
    Result<void> asset_request(const ReportAssetRequest& r) override {
        // A missing bus gives the same error as a missing sink in request_grid_capture, so the
        // caller learns at once that waiting for an answer is pointless.
        if (!bus_) return Error(std::string(app::kNoFrontEnd));
        return bus_->emit_text(app::events::kReportAssetRequest, report_asset_request_json(r));
    }

private:
    std::shared_ptr<app::EventBus> bus_;
};
}  // namespace

// A null bus is accepted: progress is then discarded and image requests fail with the no-front-end
// error.
std::shared_ptr<ReportEventSink> event_bus_sink(std::shared_ptr<app::EventBus> bus) {
    return std::make_shared<BusSink>(std::move(bus));
}

// Takes the place's category, address, rating and review count from the first scan entry that
// carries its id. Nothing is returned when the place is not in the results.
std::optional<GoogleProfileSection> profile_facts_from_scan(const std::vector<models::ScanResult>& results,
                                                            std::string_view place_id,
                                                            std::string_view collected_at) {
    for (const auto& r : results)
        for (const auto& t : r.top_results) {
            if (!t.place_id || *t.place_id != place_id) continue;
            GoogleProfileSection s;
            s.primary_category = trimmed_or_none(t.category);
            s.address = trimmed_or_none(t.address);
            s.rating = t.rating;
            if (t.review_count) s.review_count = *t.review_count;
            // The first matching entry decides. If it holds none of the four facts, the search
            // ends without a result, unlike first_scan_field, which goes on to later entries.
            if (!s.rating && !s.review_count && !s.primary_category && !s.address) return std::nullopt;
            s.collected_at = std::string(collected_at);
            return s;
        }
    return std::nullopt;
}

// Starts from the scan's facts and lays the panel's data over them. Both sections are taken by
// value and moved from, so callers give up what they pass with std::move.
GoogleProfileSection build_google_profile_section(GoogleProfileSection facts, GoogleProfileSection panel,
                                                  std::string_view collected_at, ProfileFigures figures) {
    GoogleProfileSection s = std::move(facts);
    // Replaces a value only when the panel has one. A panel without an address therefore leaves
    // the scan's address standing.
    auto take = [](auto& base, auto& donor) {
        if (donor) base = std::move(donor);
    };
    // With a scan rating of 4.5 and a panel rating of 4.6, ProfileFigures::panel gives 4.6 and
    // ProfileFigures::scan keeps 4.5. In the scan mode the panel still fills a figure the scan
    // lacks.
    auto take_figure = [&](auto& base, auto& donor) {
        if (figures == ProfileFigures::panel || !base) take(base, donor);
    };
    take_figure(s.rating, panel.rating);
    take_figure(s.review_count, panel.review_count);
    take(s.categories, panel.categories);
    take(s.primary_category, panel.primary_category);
    take(s.address, panel.address);
    take(s.website_url, panel.website_url);
    // From here on the panel's values are taken even when empty, because profile_facts_from_scan
    // sets none of these fields and there is nothing to preserve.
    s.claimed = panel.claimed;
    s.phone = std::move(panel.phone);
    s.hours = std::move(panel.hours);
    s.description = std::move(panel.description);
    s.review_sample = std::move(panel.review_sample);
    s.panel_url = std::move(panel.panel_url);
    s.collected_at = std::string(collected_at);
    s.source = std::string(kSourceScanAndPanel);
    return s;
}

// Picks the first usable source: the profile's website, the scan's domain, then the scan's place
// URL. The first is returned as written apart from trimming, so no scheme is added to it.
std::optional<std::string> normalize_website_url(const std::optional<std::string>& profile_website,
                                                 const std::optional<std::string>& scan_domain,
                                                 const std::optional<std::string>& scan_place_url) {
    if (auto site = trimmed_or_none(profile_website)) return site;
    if (auto domain = trimmed_or_none(scan_domain)) return "https://" + *domain;
    if (auto place = trimmed_or_none(scan_place_url)) {
        auto url = util::parse_url(*place);
        // A place URL counts only as an http or https address that is not a Google Maps page,
        // which would be the listing and not the business's own site. The host tests come first
        // because is_google_maps_page dereferences the host.
        if (url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty() &&
            !is_google_maps_page(*url))
            return place;
    }
    return std::nullopt;
}

// Turns an error kind into the short reason code stored in a blocker. Several kinds share a code,
// so the exact cause is found only in the blocker's detail text.
std::string fetch_error_reason(const FetchError& e) {
    using K = FetchError::Kind;
    switch (e.kind) {
        case K::TargetBlocked: return "ssrf_guard";
        case K::FetchFailed:
        case K::TooManyRedirects: return "fetch_failed";
        case K::UnexpectedStatus:
            // Statuses 401, 403 and 429 mean the site answered but turned the request away.
            // Others, such as 404 or 500, become "http_error".
            return (e.status == 401 || e.status == 403 || e.status == 429) ? "http_status" : "http_error";
        case K::BlockedBySite: return "bot_wall";
        case K::TimedOut: return "timeout";
        case K::InvalidInput:
        case K::BodyTooLarge:
        case K::Browser: return "collection_failed";
    }
    // Reached only if the kind holds a value outside the enumeration; the switch has no default so
    // that compilers can warn when a new kind is not handled.
    return "collection_failed";
}

// One failed fetch leaves all four website sections without data, so each gets its own blocker and
// can explain itself separately.
std::vector<CollectionBlocker> website_failure_blockers(const FetchError& e) {
    std::vector<CollectionBlocker> out;
    const std::string detail = "The website could not be read: " + e.text();
    for (const char* section : {"content_seo", "conversion_tracking", "trust_security", "ai_readiness"})
        out.push_back({section, fetch_error_reason(e), detail, std::nullopt, std::nullopt});
    return out;
}

// The reason always comes from the browser's error; the fallback only changes the wording. A
// timeout with a working fallback still has the reason "timeout", but its text says the numbers
// come from a plain HTTP check.
std::optional<CollectionBlocker> speed_failure_blockers(const std::optional<FetchError>& browser_error,
                                                        bool fallback_measured) {
    if (!browser_error) return std::nullopt;
    const std::string detail =
        fallback_measured
            ? "The browser test failed (" + browser_error->text() +
                  "); speed numbers come from a plain HTTP check and there are no website screenshots."
            : "The website could not be measured: " + browser_error->text();
    return CollectionBlocker{"website_speed", fetch_error_reason(*browser_error), detail, std::nullopt, std::nullopt};
}

// The label is the wording shown in the text, while the slot, "grid" or "competitor" in this
// collection, tells which image the blocker belongs to.
CollectionBlocker unreachable_grid_capture_blocker(std::string_view label, std::string_view slot) {
    return {"map_visibility", "grid_capture_failed",
            fmt::format("The {} grid image could not be captured (no Korvessa window or browser tab was open "
                        "to draw it).",
                        label),
            std::string(slot), std::nullopt};
}

// Returns true when the image must not be kept, and has then added exactly one blocker. False
// leaves the list unchanged.
bool push_grid_capture_blocker(std::vector<CollectionBlocker>& blockers,
                               const std::optional<app::GridCaptureReply>& answer, std::string_view label,
                               std::string_view slot) {
    if (!answer) {
        blockers.push_back({"map_visibility", "grid_capture_failed",
                            fmt::format("The {} grid image could not be captured (the Korvessa window did not "
                                        "answer in time).",
                                        label),
                            std::string(slot), std::nullopt});
        return true;
    }
    // An unknown tile status counts as missing only if the answer names a theme or a zoom. An
    // unknown status with both empty is let through and the image is kept.
    const bool missing = answer->tiles == app::TileStatus::missing ||
                         (answer->tiles == app::TileStatus::unknown && (!answer->theme.empty() || !answer->zoom.empty()));
    if (!missing) return false;
    blockers.push_back({"map_visibility", "basemap_missing",
                        fmt::format("The {} grid image rendered without map tiles, so it was not saved.", label),
                        std::string(slot), std::nullopt});
    return true;
}

// ------------------------------------------------------------------ the job

asio::awaitable<Result<void>> collect_report(const scanner::engine::ReportJob& job,
                                             const ReportCollectionContext& ctx) {
    Working w;
    w.collected_at = util::now_rfc3339(util::SystemClock::instance());
    stage(ctx, job.report_id, "starting", "collecting report for scan " + job.scan_id);

    // Claims the report before any work is done. A false result means the row could not be moved
    // into collection; the job then ends as a success, with nothing to record as failed.
    auto started = db::start_report_collection(*ctx.db, job.report_id);
    if (!started) co_return Error("database error starting report collection: " + started.error().message);
    if (!*started) {
        eprint(fmt::format("[ReportQueue] Report {} was recovered or deleted before collection; aborting cleanly",
                           job.report_id));
        co_return Result<void>{};
    }
    auto report = db::get_report(*ctx.db, job.report_id);
    if (!report) co_return Error("database error loading report: " + report.error().message);
    if (!*report) {
        eprint(fmt::format("[ReportQueue] Report {} was deleted before collection; aborting cleanly",
                           job.report_id));
        co_return Result<void>{};
    }
    // A client report keeps the scan's rating and review count where it has them; other kinds
    // prefer the panel's current figures.
    const ProfileFigures figures =
        (*report)->kind == models::ReportKind::client ? ProfileFigures::scan : ProfileFigures::panel;
    auto scan = db::get_scan_row(*ctx.db, job.scan_id);
    if (!scan) co_return Error("database error loading scan: " + scan.error().message);
    if (!*scan)
        co_return Error("scan " + job.scan_id + " not found \xE2\x80\x94 the scan data required by this report is missing");
    // The status is checked again here because the scan may have changed since the job was queued.
    if ((*scan)->status != models::ScanStatus::completed)
        co_return Error(fmt::format("scan {} is no longer completed (status: '{}'); report aborted", job.scan_id,
                                    json::enum_text((*scan)->status)));
    w.scan = std::move(**scan);
    auto results = db::list_scan_result_rows(*ctx.db, job.scan_id);
    if (!results) co_return Error("database error loading scan results: " + results.error().message);
    w.results = std::move(*results);

    // The grid comes first, so a place missing from the scan ends the job before a browser is
    // launched.
    if (auto grid = co_await grid_stage(ctx, job, w); !grid) co_return grid.error();
    if (auto browsed = co_await profile_and_browser_stages(ctx, job, w, figures); !browsed)
        co_return browsed.error();
    // Must run before the sections are moved out below, because it writes the asset names into
    // map_visibility and website_speed. An image that cannot be stored does not fail the job.
    co_await assets_stage(ctx, job, w);

    stage(ctx, job.report_id, "scoring");
    // The sections are moved, not copied, so the working record must not be read after this block.
    ReportSections sections;
    sections.map_visibility = std::move(w.map_visibility);
    sections.google_profile = std::move(w.google_profile);
    sections.website_speed = std::move(w.website_speed);
    sections.content_seo = std::move(w.content_seo);
    sections.conversion_tracking = std::move(w.conversion_tracking);
    sections.trust_security = std::move(w.trust_security);
    sections.ai_readiness = std::move(w.ai_readiness);
    sections.blockers = std::move(w.blockers);
    sections.grid_capture = std::move(w.grid_capture);
    auto score = complete_report_collection(*ctx.db, job.report_id, sections);
    if (!score) co_return score.error();
    // Sent only after the row was stored, so a listener that reloads the report on this event
    // finds the finished data.
    stage(ctx, job.report_id, "complete",
          fmt::format("overall score {} over {} assessed categories", score->overall, score->assessed_categories));
    co_return Result<void>{};
}

// ------------------------------------------------------------------ defaults

void use_default_network_checks(ReportCollectionContext& ctx, DnsResolverOptions dns_options) {
    // One client for the collection's website fetches.
    const auto web = std::make_shared<const FetchEnv>(system_fetch_env());
    // The shared client is captured by this check and by the two below, and it lives as long as
    // one of them does.
    ctx.website_checks = [web, dns_options](const GoogleProfileSection& profile, const std::string& url,
                                            const std::string& collected_at) {
        std::optional<std::string> domain;
        // A URL that cannot be parsed or has no host skips the DNS part; the audit still runs and
        // reports its own error.
        if (auto parsed = util::parse_url(url); parsed && parsed->host && !parsed->host->empty())
            domain = *parsed->host;
        std::future<Result<DnsMailRecords>> dns;
        if (domain) {
            // The DNS lookups run on a thread of their own beside the audit, so the two waits
            // overlap. The closure owns copies of what it uses. If the audit throws, the future's
            // destructor still waits for this thread to end.
            dns = std::async(std::launch::async,
                             [domain = *domain, collected_at, dns_options]() -> Result<DnsMailRecords> {
                auto resolver = DnsResolver::create(dns_options);
                if (!resolver) {
                    eprint("[ReportQueue] DNS resolver unavailable: " + resolver.error().message);
                    // An unavailable resolver yields empty records, not an error, so the website
                    // audit's result is unaffected.
                    return DnsMailRecords{};
                }
                return collect_dns(**resolver, domain, collected_at);
            });
        }
        auto audit = audit_website(*web, url, collected_at, profile);
        Result<DnsMailRecords> records = DnsMailRecords{};
        // The future is valid only when a lookup was started; calling get() on an empty one is
        // undefined. Otherwise the empty records above are used.
        if (dns.valid()) records = dns.get();
        return WebsiteChecksOutcome{std::move(audit), std::move(records)};
    };
    ctx.speed_fallback = [web](const std::string& url, const std::string& collected_at) {
        return measure_http_fallback(*web, url, collected_at);
    };
    // An empty answer means the target may be visited; an error carries the reason for refusing
    // it.
    ctx.target_check = [web](const std::string& url) -> std::optional<FetchError> {
        auto checked = check_fetch_target(*web, url, std::nullopt);
        if (checked) return std::nullopt;
        return checked.error();
    };
    // Returns true to block. Each case that cannot be settled, such as an unusable URL, a failed
    // lookup or an empty address list, counts as blocked.
    ctx.final_url_check = [](const std::string& url) {
        auto host = util::public_http_host(url);
        if (!host) return true;
        // A host written as an IP address needs no lookup, as there is no name to resolve.
        if (host->literal) return false;
        auto resolver = util::make_system_resolver();
        auto addresses = resolver->resolve(host->host, std::chrono::seconds(10));
        if (!addresses || addresses->empty()) return true;
        // One private or reserved address is enough to block: a name with three public addresses
        // and one private one is refused, since the browser could have connected to any of them.
        for (const auto& a : *addresses)
            if (util::is_private_or_reserved_ip(a)) return true;
        return false;
    };
}

// ------------------------------------------------------------------ worker side

ReportCollector::ReportCollector(std::function<Result<ReportCollectionContext>()> make_context,
                                 std::shared_ptr<db::Database> db, std::shared_ptr<ReportEventSink> events)
    : make_context_(std::move(make_context)), db_(std::move(db)), events_(std::move(events)) {}

// Builds a new context for each job. It lives in this coroutine's frame, so collect_report has to
// be awaited here; returning its awaitable directly would leave it with a dangling reference.
asio::awaitable<Result<void>> ReportCollector::run(const scanner::engine::ReportJob& job) {
    auto ctx = make_context_();
    if (!ctx) co_return ctx.error();
    co_return co_await collect_report(job, *ctx);
}

// Tells three outcomes apart: the update failed, it was refused because the report had already
// reached a final state, or it was stored. The first two are only printed.
void ReportCollector::on_failed(const scanner::engine::ReportJob& job, const std::string& error) {
    if (auto failed = db::fail_report(*db_, job.report_id, error); !failed)
        eprint(fmt::format("[ReportQueue] Failed to persist failed status for {}: {}", job.report_id,
                           failed.error().message));
    else if (!*failed)
        eprint(fmt::format("[ReportQueue] Failed guard blocked for {} (already terminal)", job.report_id));
    // Sent whatever happened to the database update above, so the front end does not keep waiting.
    // The system log entry below is written in each case as well.
    if (events_) events_->progress(failed_report_progress(job.report_id, error));
    db::write_system_log(*db_, models::LogCategory::system, models::LogSeverity::error, "report_failed",
                         "Report failed: " + error, text_details({{"report_id", job.report_id}, {"error", error}}));
}

}  // namespace korvessa::reports
