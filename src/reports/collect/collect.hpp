#pragma once
// reports/collect: the collection job, its browser page and image files; over reports/score, never agent.
// Report collection: the job the queue worker runs for each report. It moves
// the report from queued to collecting, gathers map visibility from the
// scan, the grid images from the front end, the business profile and the
// website's speed in a browser of its own, the website audit with its DNS
// records, stores the images, and stores sections and score as complete.
// A step that cannot gather its data leaves its sections not assessed with
// blockers; only the failures listed in collect_report fail the report.
//
// Thread-safety: one job at a time on the queue worker; blocking work (the
// website checks, the browser's page work, file writes) runs on the
// context's blocking executor while the job waits for it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/pending_assets.hpp"
#include "db/database.hpp"
#include "models/analytics.hpp"
#include "models/scan.hpp"
#include "reports/audit/dns_mail.hpp"
#include "reports/audit/fetch_guard.hpp"
#include "reports/audit/gbp.hpp"
#include "reports/audit/sections.hpp"
#include "reports/audit/speed_browser.hpp"
#include "reports/audit/website_audit.hpp"
#include "reports/collect/report_queue.hpp"
#include "scanner/engine/browser_jobs.hpp"
#include "scanner/engine/job.hpp"
#include "scanner/engine/report_runner.hpp"
#include "scanner/engine/search.hpp"
#include "scanner/engine/timers.hpp"

namespace korvessa::app {
class EventBus;
}

namespace korvessa::reports {

// The payload of "report-asset-request".
struct ReportAssetRequest {
    std::string request_id;
    std::optional<std::string> report_id;
    std::string scan_id;
    std::optional<std::string> place_id;
    std::vector<models::PointRank> point_ranks;
    std::optional<std::string> business_name;
    std::int32_t zoom_offset = 0;
};
std::string report_asset_request_json(const ReportAssetRequest& r);

// Where a collection reaches the front end. Progress that goes nowhere is
// dropped; an image request fails at once when no front end is there to
// draw it, so that the job does not wait for an answer that cannot come.
class ReportEventSink {
public:
    virtual ~ReportEventSink() = default;
    virtual void progress(const ReportProgress& progress) = 0;
    virtual Result<void> asset_request(const ReportAssetRequest& request) = 0;
};
std::shared_ptr<ReportEventSink> event_bus_sink(std::shared_ptr<app::EventBus> bus);

// The job's prepared page: the business panel and the speed test. Blocking.
class CollectionPage {
public:
    virtual ~CollectionPage() = default;
    virtual FetchResult<GoogleProfileSection> read_business_profile(const std::string& place_url,
                                                                   const std::string& collected_at) = 0;
    virtual FetchResult<SpeedCapture> measure_website(const std::string& url, const std::string& collected_at) = 0;
    // The page's current address; none when the browser reports none.
    virtual Result<std::optional<std::string>> current_url() = 0;
};

// Opens the job's page in a launched session. Blocking.
using PageOpener = std::function<Result<std::unique_ptr<CollectionPage>>(scanner::engine::BrowserSession&)>;

struct WebsiteChecksOutcome {
    FetchResult<WebsiteAudit> audit;
    Result<DnsMailRecords> dns;
};
// The audit and the DNS checks of one website. Blocking.
using WebsiteChecks = std::function<WebsiteChecksOutcome(const GoogleProfileSection& profile, const std::string& url,
                                                         const std::string& collected_at)>;
// The HTTP-level speed check. Blocking.
using SpeedFallback = std::function<FetchResult<WebsiteSpeedSection>(const std::string& url,
                                                                      const std::string& collected_at)>;
// Whether an address is refused as a fetch target (the error), before the
// browser is sent there. Blocking.
using TargetCheck = std::function<std::optional<FetchError>(const std::string& url)>;
// Whether a final page address must be discarded (private, local or
// unresolvable host). Blocking.
using FinalUrlCheck = std::function<bool(const std::string& url)>;

struct ReportCollectionContext {
    std::filesystem::path app_data_dir;
    std::chrono::steady_clock::duration capture_timeout = std::chrono::seconds(60);
    std::shared_ptr<db::Database> db;
    std::shared_ptr<app::PendingAssetRequests> pending_asset_requests;
    std::shared_ptr<ReportEventSink> events;
    // Blocking work runs here.
    boost::asio::any_io_executor blocking;
    // The job's browser: launch, page, housekeeping of the scanner pool.
    std::shared_ptr<scanner::engine::BrowserSessionFactory> browsers;
    std::shared_ptr<scanner::engine::Timers> timers;
    scanner::engine::BrowserHousekeeping housekeeping;
    PageOpener open_page;
    // Website and speed network work; defaults from default_network_checks().
    WebsiteChecks website_checks;
    SpeedFallback speed_fallback;
    TargetCheck target_check;
    FinalUrlCheck final_url_check;
};

// The guarded fetcher's real website checks, fallback and address checks;
// the DNS lookups use the system's name servers unless `dns` says otherwise.
void use_default_network_checks(ReportCollectionContext& context, DnsResolverOptions dns = {});

// The job. Success, or the error text the worker stores with the failed row.
boost::asio::awaitable<Result<void>> collect_report(const scanner::engine::ReportJob& job,
                                                    const ReportCollectionContext& context);

// ---- pieces of the stages, exposed for their own tests

struct ScanFacts {
    GoogleProfileSection section;
};
std::optional<GoogleProfileSection> profile_facts_from_scan(const std::vector<models::ScanResult>& results,
                                                            std::string_view place_id,
                                                            std::string_view collected_at);
// Where a merged profile's rating and review count come from when the scan
// and the panel both have them. A prospect report shows the listing as it is
// today; a client audit is of its scan, which is what a later audit is
// compared with, so it keeps the scan's.
enum class ProfileFigures { panel, scan };
GoogleProfileSection build_google_profile_section(GoogleProfileSection facts, GoogleProfileSection panel,
                                                  std::string_view collected_at,
                                                  ProfileFigures figures = ProfileFigures::panel);

std::optional<std::string> normalize_website_url(const std::optional<std::string>& profile_website,
                                                 const std::optional<std::string>& scan_domain,
                                                 const std::optional<std::string>& scan_place_url);

std::string fetch_error_reason(const FetchError& e);
std::vector<CollectionBlocker> website_failure_blockers(const FetchError& e);
std::optional<CollectionBlocker> speed_failure_blockers(const std::optional<FetchError>& browser_error,
                                                        bool fallback_measured);

// Appends at most one blocker; true when it did (the capture is not kept).
bool push_grid_capture_blocker(std::vector<CollectionBlocker>& blockers,
                               const std::optional<app::GridCaptureReply>& answer, std::string_view label,
                               std::string_view slot);
// The blocker of a capture that no front end was there to draw.
CollectionBlocker unreachable_grid_capture_blocker(std::string_view label, std::string_view slot);

// The worker's side: runs collect_report and handles a failed job.
class ReportCollector final : public scanner::engine::ReportJobRunner {
public:
    // `make_context` builds each job's context; its error ("app data
    // directory unavailable: {}") fails the job without running it.
    explicit ReportCollector(std::function<Result<ReportCollectionContext>()> make_context,
                             std::shared_ptr<db::Database> db, std::shared_ptr<ReportEventSink> events);
    boost::asio::awaitable<Result<void>> run(const scanner::engine::ReportJob& job) override;
    void on_failed(const scanner::engine::ReportJob& job, const std::string& error) override;

private:
    std::function<Result<ReportCollectionContext>()> make_context_;
    std::shared_ptr<db::Database> db_;
    std::shared_ptr<ReportEventSink> events_;
};

}  // namespace korvessa::reports
