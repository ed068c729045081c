#pragma once
// Everything a scan run stores, as one seam: DbScanStore writes through the
// database layer; tests substitute an in-memory store with failure switches.
//
// Thread-safety: implementations must be safe to call from several threads
// (point tasks of one scan, the worker, enqueuers).
#include "db/database.hpp"
#include "models/enums.hpp"
#include "models/scan.hpp"
#include "util/error.hpp"
#include "util/local_time.hpp"
#include "util/time.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::scanner::engine {

using RankList = std::vector<std::optional<std::int32_t>>;

// The failure of a scan whose project went away while it waited in the queue.
inline constexpr std::string_view kProjectDeletedText = "The project was deleted before the scan could start";
// ... and of one whose project went away while it ran.
inline constexpr std::string_view kProjectDeletedWhileRunningText = "The project was deleted while the scan was running";

class ScanStore {
public:
    virtual ~ScanStore() = default;
    virtual Result<void> insert_scan(const models::Scan& scan) = 0;
    virtual Result<void> insert_scan_result(const models::ScanResult& result) = 0;
    // Raises completed_points of a running scan (never lowers it).
    virtual Result<void> raise_running_scan_progress(std::string_view scan_id, std::int32_t completed) = 0;
    // Raises completed_points whatever the status.
    virtual Result<void> raise_scan_progress(std::string_view scan_id, std::int32_t completed) = 0;
    // The terminal write; false when the scan was already terminal or unknown.
    virtual Result<bool> finish_scan_row(std::string_view scan_id, models::ScanStatus status,
                                         std::optional<std::int32_t> completed) = 0;
    // Keeps why the scan failed with its row (a store without rows keeps nothing).
    virtual Result<void> set_failure_reason(std::string_view /*scan_id*/, std::string_view /*reason*/) {
        return {};
    }
    virtual Result<void> set_project_last_scan_ranks(std::string_view project_id, const RankList& ranks) = 0;
    virtual Result<std::int64_t> prune_completed_scans(std::string_view project_id, std::int64_t keep) = 0;
    // Local scans recorded for today's local date.
    virtual Result<std::int64_t> count_scans_today() = 0;
    virtual Result<void> record_scan_usage(std::string_view scan_id, models::ScanOrigin origin) = 0;
    // Whether the project's row is still there (asked only after a failed
    // scan insert; a store that cannot tell says yes).
    virtual Result<bool> project_exists(std::string_view /*project_id*/) { return true; }
    // Never fails its caller (failures are printed).
    virtual void write_system_log(models::LogCategory category, models::LogSeverity severity,
                                  std::string_view event_type, std::string_view description,
                                  std::optional<std::string> details) = 0;
};

class DbScanStore final : public ScanStore {
public:
    explicit DbScanStore(std::shared_ptr<db::Database> db, util::LocalCalendar calendar = {})
        : db_(std::move(db)), calendar_(calendar) {}

    Result<void> insert_scan(const models::Scan& scan) override;
    Result<void> insert_scan_result(const models::ScanResult& result) override;
    Result<void> raise_running_scan_progress(std::string_view scan_id, std::int32_t completed) override;
    Result<void> raise_scan_progress(std::string_view scan_id, std::int32_t completed) override;
    Result<bool> finish_scan_row(std::string_view scan_id, models::ScanStatus status,
                                 std::optional<std::int32_t> completed) override;
    Result<void> set_failure_reason(std::string_view scan_id, std::string_view reason) override;
    Result<void> set_project_last_scan_ranks(std::string_view project_id, const RankList& ranks) override;
    Result<std::int64_t> prune_completed_scans(std::string_view project_id, std::int64_t keep) override;
    Result<std::int64_t> count_scans_today() override;
    Result<void> record_scan_usage(std::string_view scan_id, models::ScanOrigin origin) override;
    Result<bool> project_exists(std::string_view project_id) override;
    void write_system_log(models::LogCategory category, models::LogSeverity severity, std::string_view event_type,
                          std::string_view description, std::optional<std::string> details) override;

private:
    std::shared_ptr<db::Database> db_;
    util::LocalCalendar calendar_;
};

}  // namespace korvessa::scanner::engine
