#pragma once
// The DataForSEO path of a scan, as a hook the DataForSEO provider fills in.
// The engine asks for a pre-flight (credentials, account balance) before the
// scan row exists, decides with dataforseo_fallback_reason whether the job
// runs on the API or falls back to the local browser (a "scan-notice"), and
// after inserting the row as running calls run(). Once run() has started,
// its failure fails the scan; there is no second fallback.
//
// Thread-safety: both calls run on the scan's strand; run() may only touch
// `points` from that strand.
#include "models/grid_point.hpp"
#include "scanner/engine/job.hpp"
#include "scanner/engine/recorder.hpp"
#include "util/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

struct PreflightOutcome {
    enum class Kind { not_run, no_credentials, failed, passed };
    Kind kind = Kind::not_run;
    std::string message;  // the reason of `failed`

    static PreflightOutcome passed() { return {Kind::passed, {}}; }
    static PreflightOutcome no_credentials() { return {Kind::no_credentials, {}}; }
    static PreflightOutcome failed(std::string m) { return {Kind::failed, std::move(m)}; }
};

struct FallbackDecision {
    enum class Kind { not_applicable, run_on_api, fall_back };
    Kind kind = Kind::not_applicable;
    std::string reason;  // for fall_back, a sentence
    bool no_credentials = false;  // falling back because no login is stored
};

// Not a DataForSEO job: not_applicable. Passed: run_on_api. Otherwise fall
// back with "DataForSEO credentials not configured", the failure's text, or
// "DataForSEO pre-flight did not run".
FallbackDecision dataforseo_fallback_reason(bool is_dataforseo_job, const PreflightOutcome& preflight);

struct ApiPreflightRequest {
    std::string scan_id;
    std::string mode;          // the job's dataforseo_mode
    std::size_t point_count = 0;
};

// What run() gets from run_scan.
struct ApiScanRequest {
    std::string scan_id;
    std::string project_id;
    std::string keyword;
    std::string business_name;
    const std::vector<models::GridPoint>* grid = nullptr;
    std::string mode;
    std::optional<double> monthly_cap_usd;
    std::shared_ptr<const std::atomic<bool>> cancel_flag;
    ApiPointReservation* reservation = nullptr;  // release() at the start of the run
    ScanPointRecorder* points = nullptr;         // persist_api_point / save_api_point_result
    bool* cancelled = nullptr;                   // set when the path saw cancellation
};

class DataForSeoPath {
public:
    virtual ~DataForSeoPath() = default;
    virtual asio::awaitable<PreflightOutcome> preflight(const ApiPreflightRequest& request) = 0;
    // Success: the number of successful points. Failure: the text that
    // fails the scan.
    virtual asio::awaitable<Result<std::uint64_t>> run(ApiScanRequest& request) = 0;
};

}  // namespace korvessa::scanner::engine
