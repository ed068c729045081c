#pragma once
// The per-run ledger of a DataForSEO scan: which points were attempted, what
// each cost, which failed, how many succeeded and the first outcomes that
// decide an early abort. And the writing of the scan's cost from it.
//
// Thread safety: one ledger belongs to one run and is used by its thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scanner/dataforseo/environment.hpp"
#include "scanner/dataforseo/point_outcome.hpp"

namespace korvessa::scanner::dataforseo {

inline constexpr std::size_t kFirstOutcomes = 3;

class ApiScanLedger {
   public:
    // Keeps a cost above 0; of two costs for one point the larger stays.
    void record_cost(std::size_t point, double cost);
    // The point counts as attempted (once), then record_cost.
    void note_cost(std::size_t point, double cost);
    // Its cost, success or failure, and (when not transient) one of the
    // first three outcomes.
    void record_outcome(const PointOutcome& outcome);

    // The scan's cost so far: every attempted point at its recorded cost, or
    // else 0 for a failed live point, or else the mode's price.
    [[nodiscard]] double total_cost(std::string_view mode) const;

    [[nodiscard]] const std::vector<std::size_t>& attempted_points() const { return attempted_; }
    // Up to three non-transient outcomes in completion order: nothing for a
    // success, the error text for a failure.
    [[nodiscard]] const std::vector<std::optional<std::string>>& first_outcomes() const { return first_; }
    [[nodiscard]] std::uint64_t successful_points() const { return successful_; }
    [[nodiscard]] bool is_failed(std::size_t point) const { return failed_.count(point) != 0; }
    [[nodiscard]] std::optional<double> cost_of(std::size_t point) const;
    // The first error recorded, transient or not.
    [[nodiscard]] const std::optional<std::string>& first_error() const { return first_error_; }
    // The early-abort test: three first outcomes, all the same error. Its text.
    [[nodiscard]] std::optional<std::string> identical_first_failures() const;

   private:
    std::vector<std::size_t> attempted_;
    std::unordered_set<std::size_t> attempted_set_;
    std::vector<std::optional<std::string>> first_;
    std::unordered_map<std::size_t, double> cost_by_point_;
    std::unordered_set<std::size_t> failed_;
    std::uint64_t successful_ = 0;
    std::optional<std::string> first_error_;
};

// Writes the scan's cost and its API usage row ("dataforseo", the mode, the
// attempted points, the total). Nothing is written before any point was
// attempted. Failures are printed only: the next call writes again.
void record_dataforseo_cost(UsageStore& usage, std::string_view scan_id, const ApiScanLedger& ledger,
                            std::string_view mode, const DiagnosticWriter& diag);

}  // namespace korvessa::scanner::dataforseo
