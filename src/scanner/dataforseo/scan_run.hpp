#pragma once
// The DataForSEO path of one scan, after the pre-flight chose the API and the
// scan row exists as running: credentials, reservation release, the monthly
// spend cap, then live or queue mode with every point stored as it arrives
// and the scan's cost kept current.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "scanner/dataforseo/run_context.hpp"

namespace korvessa::scanner::dataforseo {

struct ScanRunRequest {
    ApiScanContext scan;
    std::string mode;                           // "live" (any other text too), "priority" or "standard"
    std::optional<double> monthly_cap_usd;      // absent: no cap
    std::function<void()> release_reservation;  // the job's hold on API points; may be empty
};

struct ScanRunServices {
    const Environment& env;
    CredentialStore& credentials;
    UsageStore& usage;
    SystemLogSink& log;
    PointSink& points;
};

struct ScanRunOutcome {
    // The number of successful points, or the text that fails the scan.
    Result<std::uint64_t> result;
    // The run stopped because the scan was cancelled (the stored points stay).
    bool cancelled = false;
};

// Runs the scan on the API. Blocks the calling thread: up to the hard
// deadline in queue mode (an hour for "standard"), the live requests'
// time limit in live mode. A failure is final for the scan: there is no
// fallback to the browser at this stage. A success may count 0 successful
// points (every reply a network error, every task timed out): the points are
// stored with their errors and the caller must not call that scan completed.
ScanRunOutcome run_dataforseo_scan(const ScanRunServices& services, const ScanRunRequest& request);

}  // namespace korvessa::scanner::dataforseo
