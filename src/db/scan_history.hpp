#pragma once
// Reads of some of one project's completed scans, for the answers that are
// about a few of them (the newest of a keyword, those of a period): through
// idx_scans_history, in the order of their completion times as stored text,
// without loading the project's whole history.
//
// Text order is time order only for times in the form this program writes
// them (util::format_rfc3339: UTC, "+00:00", a fraction of 3, 6 or 9 digits
// only when it is not zero, the fewest that hold it). A file may hold others
// (written by another program, or by hand); in_text_order() says whether any
// completed scan of the project has one, from a partial index that holds only
// those, and callers then read the whole history instead.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/dashboard.hpp"
#include "db/database.hpp"
#include "models/scan.hpp"
#include "util/time.hpp"

namespace korvessa::db {

// A completed scan with its completion time read.
struct TimedScan {
    util::SysNanos completed;
    DashboardScan row;
};

// True when a completion time is in the stored form: in that form its text
// order is its time order, equal texts are equal times, and it always reads.
// The partial index idx_scans_odd_time holds the completed scans for which it
// is not, and its WHERE must be the query's word for word.
inline constexpr std::string_view kStoredTimeForm =
    "typeof(completed_at) = 'text' AND substr(completed_at, 1, 19) GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
    "AND substr(completed_at, 1, 4) BETWEEN '1678' AND '2261' "
    "AND date(substr(completed_at, 1, 10), '+0 days') IS substr(completed_at, 1, 10) "
    "AND substr(completed_at, 12, 2) <= '23' AND substr(completed_at, 15, 2) <= '59' "
    "AND substr(completed_at, 18, 2) <= '59' AND substr(completed_at, -6) = '+00:00' "
    "AND (length(completed_at) = 25 OR (length(completed_at) IN (29, 32, 35) "
    "AND substr(completed_at, 20, 1) = '.' AND NOT substr(completed_at, 21, length(completed_at) - 26) "
    "GLOB '*[^0-9]*' AND substr(completed_at, -9, 3) <> '000'))";

// A completed scan of a period, as its totals need it.
struct PeriodScan {
    std::string id;
    std::string keyword;
    std::optional<double> cost_usd;
};

// One read transaction over one project's completed scans: every read
// below sees the same commit. Scans whose completion time does not read are
// passed over, as the whole history leaves them out.
class ScanHistory {
public:
    static Result<ScanHistory> open(Database& db, std::string project_id);

    // False when some completed scan's time is not in the stored form.
    Result<bool> in_text_order();
    // The keywords that have completed scans, in byte order.
    Result<std::vector<std::string>> keywords();
    // The keyword's oldest completed scan: its completion text and id.
    Result<std::optional<std::pair<std::string, std::string>>> first_of(std::string_view keyword);
    // The keyword's `count` newest completed scans (completed before the
    // text `before`, when given), oldest first; ties by id.
    Result<std::vector<TimedScan>> newest(std::string_view keyword, std::size_t count,
                                          std::optional<std::string_view> before = std::nullopt);
    // Every completed scan of the project completed from `from` to `to`
    // (stored-form texts, both included), oldest first, ties by id.
    Result<std::vector<PeriodScan>> in_period(std::string_view from, std::string_view to);
    // The dashboard row of one scan of the project.
    Result<std::optional<DashboardScan>> scan(std::string_view id);

private:
    ScanHistory(Database::ReadSet set, std::string project_id)
        : set_(std::move(set)), project_id_(std::move(project_id)) {}
    LockedConnection& conn() { return set_[0]; }

    Database::ReadSet set_;
    std::string project_id_;
};

// A page of a project's completed scans (of one keyword, when given) in the
// dashboard's order: newest completion text first, then newest start, then
// greatest id; with `timed` false, the completed scans that have no
// completion time instead (rare: every page of them at once).
Result<std::vector<models::Scan>> completed_scans_page(Database& db, std::string_view project_id,
                                                      const std::optional<std::string>& keyword, bool timed,
                                                      std::size_t limit, std::size_t offset);

// The statements above, for a look at their query plans.
std::vector<std::string> scan_history_statements();

}  // namespace korvessa::db
