/*
 * Runs one scan against the DataForSEO API from credentials to final count. The credentials are
 * loaded, the reservation is released and the spend cap is checked before a ledger and RunContext
 * are built and the queue or live path is called. That path fills the ledger by reference, and the
 * cost and the number of successful points are read from it afterwards.
 */
#include "scanner/dataforseo/scan_run.hpp"

#include <fmt/format.h>

#include <cmath>

#include "scanner/dataforseo/live.hpp"
#include "scanner/dataforseo/pricing.hpp"
#include "scanner/dataforseo/queue.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

// JSON has no form for NaN or infinity, so such amounts are logged as null.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// The cap check at run start; the refusal text when the scan would meet it.
Result<std::optional<std::string>> check_spend_cap(const ScanRunServices& s, const ScanRunRequest& r) {
    // An empty optional means the scan may go on, a text means it is refused, and an Error means
    // the month's spend could not be read, which also stops the scan.
    if (!r.monthly_cap_usd) return std::optional<std::string>{};
    const double cap = *r.monthly_cap_usd;
    auto month = s.usage.month_spend_usd();
    if (!month)
        return Error(fmt::format("Failed to read the spend summary for the monthly cap check: {}",
                                 month.error().message));
    const double projected = estimate_dataforseo_cost(*month, 0, r.scan.points.size(), r.mode);
    // Meeting the cap is enough to refuse: with a cap of 50, a projection of 50 is refused and
    // 49.99 passes.
    if (!(projected >= cap)) return std::optional<std::string>{};  // a NaN never refuses

    std::string message = spend_cap_message(projected, cap);
    if (s.env.diag)
        s.env.diag(fmt::format("[DataForSEO] Scan {} refused at run start: {}", r.scan.scan_id, message));
    json::Value details = {{"scan_id", r.scan.scan_id},
                           {"project_id", r.scan.project_id},
                           {"keyword", r.scan.keyword},
                           {"projected_usd", finite_or_null(projected)},
                           {"monthly_cap", finite_or_null(cap)}};
    s.log.write(models::LogCategory::scan, models::LogSeverity::warning, "dataforseo_monthly_cap_met",
                fmt::format("DataForSEO scan refused at run start for '{}': {}", r.scan.keyword, message),
                details);
    return std::optional<std::string>{std::move(message)};
}

}  // namespace

ScanRunOutcome run_dataforseo_scan(const ScanRunServices& s, const ScanRunRequest& r) {
    auto creds = platform::load_dataforseo_credentials(s.credentials);
    if (!creds)
        return {Error(fmt::format("Failed to read DataForSEO credentials: {}", creds.error().message)),
                false};
    // Loading worked but found no credentials, which is a different failure from the read error
    // above.
    if (!*creds) return {Error("DataForSEO credentials became unavailable after the scan started"), false};

    const std::size_t n = r.scan.points.size();
    if (s.env.diag)
        s.env.diag(fmt::format("[DataForSEO] Scan {} executing {} points in '{}' mode (business: '{}')",
                               r.scan.scan_id, n, r.mode, r.scan.business_name));

    // Released before the cap check, so a refused scan frees its points too.
    if (r.release_reservation) r.release_reservation();

    auto refusal = check_spend_cap(s, r);
    if (!refusal) return {refusal.error(), false};
    if (*refusal) return {Error(std::move(**refusal)), false};

    ApiScanLedger ledger;
    RunContext ctx{s.env, **creds, r.scan, r.mode, s.usage, s.log, s.points, ledger};
    std::optional<std::string> failure;
    if (is_queue_mode(r.mode)) {
        auto queued = run_dataforseo_queue(ctx);
        // Recorded before the result is looked at, so a failed or cancelled run keeps the costs
        // its ledger holds.
        record_dataforseo_cost(s.usage, r.scan.scan_id, ledger, r.mode, s.env.diag);
        if (!queued) failure = queued.error().message;
    } else {
        failure = run_live_mode(ctx);
        record_dataforseo_cost(s.usage, r.scan.scan_id, ledger, r.mode, s.env.diag);
    }
    if (failure) return {Error(std::move(*failure)), ctx.cancelled};
    // A run cancelled without an error also ends here, so callers must read the flag along with
    // the count.
    return {ledger.successful_points(), ctx.cancelled};
}

}  // namespace korvessa::scanner::dataforseo
