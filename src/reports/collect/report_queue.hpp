#pragma once
// Report creation and queueing: the checks an agent's report request must
// pass, the reuse rule of prospect reports, the report job on the shared
// scan-and-report queue, and the progress records of a running collection.
//
// Thread-safety: every function may run on any task; the database handle
// takes its own lock per statement (per look-up-and-insert for reuse).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/database.hpp"
#include "db/reports.hpp"
#include "json/codec.hpp"
#include "models/enums.hpp"
#include "models/report_record.hpp"
#include "models/scan.hpp"
#include "scanner/engine/job.hpp"
#include "util/error.hpp"

namespace korvessa::scanner::engine {
class ScanEngine;
}

namespace korvessa::reports {

// One progress update of a running collection ("report-progress").
struct ReportProgress {
    std::string report_id;
    std::string stage;
    std::optional<std::string> detail;
    friend bool operator==(const ReportProgress&, const ReportProgress&) = default;
};

std::string serialize_report_progress(const ReportProgress& progress);
ReportProgress failed_report_progress(std::string report_id, std::string error);
std::string_view report_status_display(models::ReportStatus status);

// Puts a report job on the queue without waiting; "Report queue is full".
using ReportEnqueuer = std::function<Result<void>(scanner::engine::ReportJob)>;
ReportEnqueuer engine_enqueuer(scanner::engine::ScanEngine& engine);

struct CompletedScan {
    models::Scan scan;
    std::vector<models::ScanResult> results;
};

// The scan, completed, with its results in stored order, and the place
// among its businesses. Errors are the texts shown to the agent.
Result<CompletedScan> load_completed_scan(db::Database& db, std::string_view scan_id, std::string_view place_id);

struct ReportInputs {
    std::string project_id;
    std::string business_name;
};
Result<ReportInputs> load_report_inputs(db::Database& db, std::string_view scan_id, std::string_view place_id);

// Creates a report of that kind (never reusing one) and queues it.
Result<models::ReportRecord> create_and_enqueue_report(db::Database& db, const ReportEnqueuer& enqueue,
                                                       std::string_view scan_id, std::string_view place_id,
                                                       models::ReportKind kind);

struct ReportCreated {
    models::ReportRecord record;
};
struct ReportReused {
    models::ReportListRow row;
};
using ReportCreation = std::variant<ReportCreated, ReportReused>;

// A prospect report: the newest one of the same scan and place that has not
// failed is handed back as it is; otherwise a new one is created and queued.
Result<ReportCreation> create_or_reuse_report(db::Database& db, const ReportEnqueuer& enqueue,
                                              std::string_view scan_id, std::string_view place_id);

// Queues the new row's job; when the queue refuses it the row is deleted.
Result<void> enqueue_report_or_discard(db::Database& db, const ReportEnqueuer& enqueue,
                                       const models::ReportRecord& record);

}  // namespace korvessa::reports
