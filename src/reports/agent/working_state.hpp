#pragma once
// A report's working state: everything an agent needs to finish a report in
// one document (the answer of report_get), and the list of AI copy fields it
// still has to write.
//
// Reads only; each database read takes the lock for its own statement, so a
// state built while another tool edits the report may mix both sides.
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json/writer.hpp"
#include "reports/agent/copy_fields.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

inline constexpr std::size_t kMaxComparables = 20;

inline constexpr std::string_view kCollectingNote =
    "Collection is on the app's single-worker queue; poll again.";
inline constexpr std::string_view kBlockersNote =
    "Part of this report could not be collected (see the blockers entries with no resolved_by). Those "
    "sections "
    "are not assessed, not failed: never describe them as problems, and never critique a website from a "
    "blocked "
    "capture. A blocker with resolved_by \"agent\" has since been filled by the agent and no longer applies.";

// One {field, title, max_chars, description, writing_rules} per entry, in order.
json::Value ai_needs(const std::vector<CopyFieldGuide>& entries);

// The working state document (keys in byte order at every level). Errors:
// "Report {} not found", database errors of the report, extras and
// comparables reads, and the still-collecting text when a complete report
// stops being complete while its comparables are gathered.
Result<json::Value> report_working_state(db::Database& db, std::string_view report_id);

}  // namespace korvessa::reports
