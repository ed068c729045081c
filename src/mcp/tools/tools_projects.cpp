// MCP tools that change projects, and the project dashboard. Each hands its
// record to the operation the front end's command of the same name uses.
#include "app/app_state.hpp"
#include "commands/projects.hpp"
#include "commands/scans.hpp"
#include "db/dashboard.hpp"
#include "db/projects.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "models/project.hpp"

#include <boost/asio/post.hpp>

#include <functional>

namespace korvessa::mcp {

namespace asio = boost::asio;

asio::awaitable<ToolOutcome> run_create_project(HandlerContext ctx, CreateProjectParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto project = commands::create_project_inner(std::move(p.input), *db);
    if (!project) co_return mcp_internal_error(project.error().message);
    co_return json_tool_result(models::serialize_project(*project));
}

asio::awaitable<ToolOutcome> run_update_project(HandlerContext ctx, UpdateProjectParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // A full replace: the record always carries a kind (omitted reads as client).
    auto project = commands::update_project_inner(std::move(p.project), true, *db);
    if (!project) co_return mcp_internal_error(project.error().message);
    co_return json_tool_result(models::serialize_project(*project));
}

asio::awaitable<ToolOutcome> run_delete_project(HandlerContext ctx, IdParam p) {
    auto& state = ctx.server->state();
    if (!state.db) co_return no_database();
    if (!state.engine) co_return mcp_internal_error("the scan engine is not running");
    if (state.data_dir.empty())
        co_return mcp_internal_error("Failed to resolve app data directory: the data folder is not known");
    if (auto r = commands::delete_project_inner(*state.db, *state.engine, p.id, state.data_dir); !r)
        co_return mcp_internal_error(r.error().message);
    co_return json_tool_result(R"({"deleted":true})");
}

asio::awaitable<ToolOutcome> run_get_project_dashboard(HandlerContext ctx, ProjectIdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The front end's command reads the same way: the project first.
    auto project = db::get_project_row(*db, p.project_id);
    if (!project) co_return mcp_internal_error(project.error().message);
    if (!*project) co_return mcp_internal_error("Project not found");
    // Ten thousand scans make megabytes: written once, from the rows
    // straight into the reply. While no other request waits for an answer,
    // the lane's other threads write parts of it when they are free.
    const auto& state = ctx.server->state();
    db::DashboardHelpers helpers;
    if (state.bulk && state.bulk_helpers > 0 && state.mcp_requests_in_flight.load(std::memory_order_relaxed) <= 1) {
        helpers.threads = state.bulk_helpers;
        helpers.post = [ex = state.bulk](std::function<void()> part) { boost::asio::post(ex, std::move(part)); };
    }
    // Written only while the bytes of the others in memory (written, or
    // being sent) leave room: a burst of sessions holds a bounded amount at
    // a time, not one answer each. Small dashboards never wait. The wait
    // yields the thread: the lane's threads also run the other calls'
    // continuations, sends among them.
    auto entering = enter_large_answer(ctx, db::dashboard_answer_estimate(*db, p.project_id));
    auto large = co_await std::move(entering);
    if (large.busy) co_return std::move(*large.busy);
    auto outcome = written_result(
        ctx, 0, [&](json::Writer& w) { return db::write_project_dashboard(*db, p.project_id, w, helpers); });
    if (auto* result = std::get_if<ToolResult>(&outcome)) {
        large.fit(*result);
        result->hold = std::move(large.hold);
    }
    co_return outcome;
}

}  // namespace korvessa::mcp
