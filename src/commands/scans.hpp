#pragma once
// Scan commands: start, cancel and delete scans, read scans, results and the
// daily count, and the project dashboard. The `*_inner` operations are
// shared with the MCP tools.
#include "app/dispatcher.hpp"
#include "db/dashboard.hpp"
#include "db/database.hpp"
#include "models/enums.hpp"
#include "models/project.hpp"
#include "models/settings.hpp"
#include "scanner/engine/events.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::scanner::engine {
class ScanEngine;
}
namespace korvessa::platform {
class CredentialStore;
}

namespace korvessa::commands {

struct DailyScanInfo {
    std::int64_t today_count = 0;
    std::int64_t soft_limit = 40;
    bool guardrail_active = false;
    std::string health;
};

DailyScanInfo daily_scan_info(std::int64_t today_count);

// What the engine runs now and what waits, for a page that (re)loads between
// events: the running scan with its points so far, the queue in arrival order.
struct RunningScanInfo {
    std::string scan_id;
    std::string project_id;
    std::string keyword;
    std::int32_t completed = 0;
    std::int32_t total = 0;  // 0 until the scan's grid is known
};
struct ScanQueueState {
    std::optional<RunningScanInfo> running;
    std::vector<scanner::engine::ScanQueueEvent> queued;
};
Result<ScanQueueState> scan_queue_state(db::Database& db, const scanner::engine::ScanEngine& engine);

// Queues a scan of the project's keyword (trimmed); answers the new scan id.
// A scan nothing here can run fails with what to do (unrunnable_scan_reason).
Result<std::string> start_scan_inner(db::Database& db, scanner::engine::ScanEngine& engine,
                                     std::string_view project_id, std::string_view keyword,
                                     models::ScanOrigin origin, platform::CredentialStore* credentials);

// A caller's own check before a scan is queued (the agents' spend cap): a
// refusal text stops the start, nothing is queued; an error fails it.
using ScanAdmission = std::function<Result<std::optional<std::string>>(const models::Project&,
                                                                       const models::AppSettings&)>;

struct ScanStart {
    std::optional<std::string> refusal;  // set: nothing was queued
    std::string scan_id;
    models::Project project;
    models::AppSettings settings;  // the snapshot the job runs with
};

// start_scan_inner with the project and settings it used, and an admission
// check that runs after the project, keyword and settings were read. A scan
// nothing here can run is a refusal, like one of `admit`'s.
Result<ScanStart> start_scan_checked(db::Database& db, scanner::engine::ScanEngine& engine,
                                     std::string_view project_id, std::string_view keyword,
                                     models::ScanOrigin origin, platform::CredentialStore* credentials,
                                     const ScanAdmission& admit);

// The project's dashboard; "Project not found" for an unknown id.
Result<db::ProjectDashboard> project_dashboard_inner(db::Database& db, std::string_view project_id);
Result<void> cancel_scan_inner(db::Database& db, scanner::engine::ScanEngine& engine, std::string_view scan_id);
Result<void> delete_scan_inner(db::Database& db, scanner::engine::ScanEngine& engine, std::string_view scan_id);

// start_scan, cancel_scan, cancel_queued_scan, delete_scan, get_scan,
// get_project_scans, get_scan_results, get_daily_scan_info, get_project_dashboard,
// get_scan_queue.
Result<void> register_scan_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

namespace korvessa::json {
template <>
struct RecordInfo<commands::DailyScanInfo> {
    using T = commands::DailyScanInfo;
    static constexpr std::string_view name = "DailyScanInfo";
    static constexpr auto fields =
        std::make_tuple(field("today_count", &T::today_count), field("soft_limit", &T::soft_limit),
                        field("guardrail_active", &T::guardrail_active), field("health", &T::health));
};
template <>
struct RecordInfo<commands::RunningScanInfo> {
    using T = commands::RunningScanInfo;
    static constexpr std::string_view name = "RunningScanInfo";
    static constexpr auto fields =
        std::make_tuple(field("scan_id", &T::scan_id), field("project_id", &T::project_id),
                        field("keyword", &T::keyword), field("completed", &T::completed), field("total", &T::total));
};
template <>
struct RecordInfo<commands::ScanQueueState> {
    using T = commands::ScanQueueState;
    static constexpr std::string_view name = "ScanQueueState";
    static constexpr auto fields = std::make_tuple(field("running", &T::running), field("queued", &T::queued));
};
}  // namespace korvessa::json
