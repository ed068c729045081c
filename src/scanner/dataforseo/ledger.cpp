/*
 * Collects costs and outcomes per point, then writes the run's total to the usage store. note_cost
 * puts a point on the attempted list, and total_cost walks that list alone, so a cost recorded for
 * a point not on it does not count.
 */
#include "scanner/dataforseo/ledger.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "scanner/dataforseo/pricing.hpp"

namespace korvessa::scanner::dataforseo {

void ApiScanLedger::record_cost(std::size_t point, double cost) {
    // Zero, negative and NaN costs are dropped, which leaves the point without a cost and lets
    // total_cost estimate it.
    if (!(cost > 0.0)) return;
    auto [it, inserted] = cost_by_point_.emplace(point, cost);
    // Repeated reports are not summed; the largest stays: 0.002 followed by 0.0006 keeps 0.002.
    if (!inserted) it->second = std::max(it->second, cost);
}

void ApiScanLedger::note_cost(std::size_t point, double cost) {
    if (attempted_set_.insert(point).second) attempted_.push_back(point);
    record_cost(point, cost);
}

void ApiScanLedger::record_outcome(const PointOutcome& outcome) {
    record_cost(outcome.point_index, outcome.cost);
    if (outcome.error) {
        failed_.insert(outcome.point_index);
        if (!first_error_) first_error_ = outcome.error;
    } else {
        ++successful_;
    }
    // A success takes a slot too, as an empty error, and so rules out identical failures.
    // Transient outcomes take none.
    if (!outcome.transient && first_.size() < kFirstOutcomes) first_.push_back(outcome.error);
}

std::optional<double> ApiScanLedger::cost_of(std::size_t point) const {
    auto it = cost_by_point_.find(point);
    if (it == cost_by_point_.end()) return std::nullopt;
    return it->second;
}

// With a price of 0.002, take three attempted points: one reported at 0.003, one successful
// without a cost, one failed without a cost. Live mode gives 0.003 + 0.002 = 0.005; a queue mode
// charges the failed one as well, giving 0.007.
double ApiScanLedger::total_cost(std::string_view mode) const {
    const bool live = !is_queue_mode(mode);
    const double price = price_per_point(mode);
    double total = 0.0;
    for (std::size_t point : attempted_) {
        if (auto c = cost_of(point))
            total += *c;
        else if (!(live && is_failed(point)))
            total += price;
    }
    return total;
}

std::optional<std::string> ApiScanLedger::identical_first_failures() const {
    if (first_.size() < kFirstOutcomes) return std::nullopt;
    // The first pass tests the front entry itself, so it is known to hold an error before later
    // entries are compared with it.
    for (const auto& o : first_)
        if (!o || *o != *first_.front()) return std::nullopt;
    return first_.front();
}

void record_dataforseo_cost(UsageStore& usage, std::string_view scan_id, const ApiScanLedger& ledger,
                            std::string_view mode, const DiagnosticWriter& diag) {
    const std::size_t points = ledger.attempted_points().size();
    if (points == 0) return;
    const double total = ledger.total_cost(mode);
    // A failure here is only reported, and the usage row below is still attempted.
    if (auto r = usage.set_scan_cost(scan_id, total); !r && diag)
        diag(fmt::format("[DataForSEO] Failed to record scan cost for {}: {}", scan_id, r.error().message));
    if (auto r = usage.upsert_scan_api_usage(scan_id, "dataforseo", mode, static_cast<std::int64_t>(points),
                                             total);
        !r && diag)
        diag(fmt::format("[DataForSEO] Failed to record API usage for {}: {}", scan_id, r.error().message));
}

}  // namespace korvessa::scanner::dataforseo
