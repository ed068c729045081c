/*
 * Assembles the program's parts and hands control to run_app, whose return value becomes the exit
 * code. main fills an AppWiring with the command registration functions and with hooks that fail
 * interrupted reports and start the scan engine, the scheduler and the MCP server. The scan engine
 * hook builds its services from the shared AppState, and the report collector it adds uses the
 * same browser factory and cleanup as the engine itself. The browser services must therefore exist
 * before the collector is made.
 */
#include "app/run_app.hpp"
#include "app/version.hpp"
#include "commands/competitors.hpp"
#include "commands/export.hpp"
#include "commands/geocode.hpp"
#include "commands/logs.hpp"
#include "commands/mcp.hpp"
#include "commands/projects.hpp"
#include "commands/scans.hpp"
#include "commands/schedules.hpp"
#include "commands/settings.hpp"
#include "commands/shell.hpp"
#include "commands/window.hpp"
#include "db/reports.hpp"
#include "mcp/server/transport.hpp"
#include "mcp/texts/setup.hpp"
#include "reports/collect/collect.hpp"
#include "reports/collect/collect_browser.hpp"
#include "scanner/dataforseo/provider.hpp"
#include "scanner/engine/browser_adapter.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/store.hpp"
#include "scheduler/start.hpp"

#include <boost/asio/thread_pool.hpp>

#include <string_view>

// Compares the two texts by content at compile time, so changing one version without the other
// stops the build.
static_assert(std::string_view(KORVESSA_VERSION) == korvessa::app::kAppVersion,
              "the program's version and the project version differ");

namespace {

using namespace korvessa;

// Point searches block for their whole run; they get threads of their own so
// that a scan never starves the shared blocking pool (3 searches at most at
// once, plus a launch or shutdown).
boost::asio::any_io_executor browser_threads() {
    // A function-local static: the pool is created on the first call, and later calls return an
    // executor of that same pool.
    static boost::asio::thread_pool pool(4);
    return pool.get_executor();
}

// The report jobs of the queue: each collection gets the data folder, the
// front end's answer slots and a browser of the scanner pool.
std::shared_ptr<scanner::engine::ReportJobRunner> report_collector(
    app::AppState& state, std::shared_ptr<scanner::engine::BrowserSessionFactory> browsers,
    scanner::engine::BrowserCleanup cleanup) {
    auto events = reports::event_bus_sink(state.events);
    // Kept across collections, so that its limits hold for the program's life.
    auto refusals = std::make_shared<reports::ProxyRefusalLog>(state.db);
    // Runs once per collection and builds a fresh context. `state` is held by reference and so
    // must outlive the returned runner; the shared pointers are held by copy.
    auto make_context = [&state, browsers, cleanup, events, refusals]() -> Result<reports::ReportCollectionContext> {
        if (state.data_dir.empty()) return Error("app data directory unavailable: the data folder is not known");
        reports::ReportCollectionContext ctx;
        ctx.app_data_dir = state.data_dir;
        ctx.db = state.db;
        // Without slots from the front end the context still gets a valid, empty set, so this
        // pointer is not null in either case.
        ctx.pending_asset_requests = state.pending_asset_requests ? state.pending_asset_requests
                                                                  : std::make_shared<app::PendingAssetRequests>();
        ctx.events = events;
        ctx.blocking = state.blocking;
        ctx.browsers = browsers;
        ctx.housekeeping = scanner::engine::BrowserHousekeeping{cleanup, state.blocking};
        ctx.open_page = reports::local_page_opener({}, {}, refusals);
        reports::use_default_network_checks(ctx);
        return ctx;
    };
    // The lambda above took its own copy of `events`, so the original can be moved here.
    return std::make_shared<reports::ReportCollector>(std::move(make_context), state.db, std::move(events));
}

Result<std::shared_ptr<scanner::engine::ScanEngine>> start_scan_engine(app::AppState& state) {
    namespace engine = scanner::engine;
    // Checked first because the scan store, the provider and the report collector below are all
    // given this database.
    if (!state.db) return Error("the database is not open");

    engine::EngineServices services;
    services.store = std::make_shared<engine::DbScanStore>(state.db);
    services.events = state.events;
    services.finished = state.notifications;
    engine::LocalBrowserOptions browser;
    // The browser gets the separate four-thread pool, while services.blocking further down stays
    // the shared one.
    browser.blocking = browser_threads();
    auto local = engine::make_local_browser(std::move(browser));
    services.browsers = std::move(local.browsers);
    services.searcher = std::move(local.searcher);
    // Both pointers are dereferenced in the call, so both must be set; otherwise
    // services.dataforseo keeps its default value.
    if (state.http_client && state.credentials)
        services.dataforseo = scanner::dataforseo::make_dataforseo_provider(*state.http_client, *state.credentials,
                                                                            state.db);
    services.cleanup = engine::browser_layer_cleanup();
    services.blocking = state.blocking;
    // Needs services.browsers and services.cleanup already filled, and must run before `services`
    // is moved into the engine.
    services.reports = report_collector(state, services.browsers, services.cleanup);

    auto scan_engine = engine::ScanEngine::create(state.executor, std::move(services));
    scan_engine->start();
    return scan_engine;
}

}  // namespace

int main(int argc, char** argv) {
    korvessa::app::AppWiring wiring;
    // Functions that add commands to the dispatcher; a new command area has to be listed here to
    // be handed to run_app.
    wiring.command_areas = {
        korvessa::commands::register_settings_commands,
        korvessa::commands::register_window_commands,
        korvessa::commands::register_shell_commands,
        korvessa::commands::register_log_commands,
        korvessa::commands::register_project_commands,
        korvessa::commands::register_scan_commands,
        korvessa::commands::register_schedule_commands,
        [](korvessa::app::Dispatcher& d) { return korvessa::commands::register_export_commands(d); },
        korvessa::commands::register_competitor_commands,
        korvessa::commands::register_geocode_commands,
        korvessa::mcp::register_mcp_commands,
        korvessa::commands::register_asset_commands,
    };
    wiring.hooks.fail_interrupted_reports = [](korvessa::db::Database& db) {
        return korvessa::db::fail_interrupted_reports(db);
    };
    // This hook returns a Result, so a database that is not open comes back as an error instead of
    // an engine.
    wiring.hooks.start_scan_engine = start_scan_engine;
    wiring.hooks.start_scheduler = korvessa::scheduler::start_background_scheduler;
    wiring.hooks.start_mcp_server = korvessa::mcp::start_mcp_server_task;
    return korvessa::app::run_app(argc, argv, std::move(wiring));
}
