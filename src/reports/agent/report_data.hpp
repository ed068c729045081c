#pragma once
// The stored side of an agent data write: read a complete report's sections,
// apply the agent's data, re-score and store sections and score together,
// all under one hold of the database lock.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/database.hpp"
#include "json/writer.hpp"
#include "reports/score/scoring.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace korvessa::reports {

struct ReportDataWritten {
    std::vector<std::string> filled;  // ascending
    ReportScore score;                // the new score, stored with the sections
    json::Value open_fields;          // the written section's open fields, or null
};

// The agent's data was refused; nothing was stored.
struct ReportDataRefused {
    std::string message;
};

using ReportDataOutcome = std::variant<ReportDataWritten, ReportDataRefused>;

// Errors (nothing stored): "Report {} not found", "report still collecting —
// wait for collection to finish before editing its data", "report collection
// failed, so there is nothing to edit (last error: {})", "stored sections are
// unreadable: {}", or the database's text.
Result<ReportDataOutcome> set_report_data(db::Database& db, std::string_view report_id,
                                          std::string_view section, const json::Value& payload,
                                          std::string_view method,
                                          const util::Clock& clock = util::SystemClock::instance());

}  // namespace korvessa::reports
