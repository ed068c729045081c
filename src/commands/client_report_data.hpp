#pragma once
// The numbers of a client report for one project: its completed scans in
// time order grouped by keyword, each scan's summary figures, the history of
// each keyword and the summary of one period (baseline, latest, change,
// competitors and a note). Shared by the MCP client-report data tools.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/dashboard.hpp"
#include "db/database.hpp"
#include "db/scan_history.hpp"
#include "models/analytics.hpp"
#include "models/project.hpp"
#include "util/time.hpp"

namespace korvessa::commands {

using TimedScan = db::TimedScan;

struct KeywordGroup {
    std::string keyword;
    bool tracked = true;
    std::vector<TimedScan> scans;  // oldest first
};

inline constexpr std::uint64_t kDefaultHistoryLimit = 12;
inline constexpr std::uint64_t kMaxHistoryLimit = 52;

// An RFC 3339 instant, or a "%Y-%m-%d" date at the start of that UTC day, or
// for an end bound its last millisecond; white space around is ignored.
// "'{}' is not a date: use YYYY-MM-DD or an RFC 3339 timestamp" otherwise.
Result<util::SysNanos> parse_period_bound(std::string_view text, bool is_end);

// "Project {} not found" for an unknown id.
Result<models::Project> load_project(db::Database& db, std::string_view project_id);

// The completed scans with a readable completion time, oldest first (ties by
// id). Reads the whole history: the two documents below read only the scans
// they show, unless a completion time in another form than the stored one
// makes them come here.
Result<std::vector<TimedScan>> project_scans_by_time(db::Database& db, std::string_view project_id);

// The tracked keywords first (in their order, empty groups included), then
// keywords seen only in the scans, in order of their first scan.
std::vector<KeywordGroup> group_rows_by_key(const std::vector<std::string>& tracked,
                                            std::vector<TimedScan> scans);

// later minus earlier for each figure (2 decimals); null where either is.
models::ScanMetrics metric_change(const models::ScanSummary& earlier, const models::ScanSummary& later);

// The keyword-history document. `limit`: absent 12, 0 counts as 1, at most 52.
Result<std::string> keyword_history_json(db::Database& db, std::string_view project_id,
                                         const std::optional<std::string>& keyword,
                                         std::optional<std::uint64_t> limit);

// The period-summary document; `to` defaults to now, `from` to 30 days before `to`.
Result<std::string> period_summary_json(db::Database& db, std::string_view project_id,
                                        const std::optional<std::string>& from,
                                        const std::optional<std::string>& to,
                                        const util::Clock& clock = util::SystemClock::instance());

}  // namespace korvessa::commands
