/*
 * Answers the read tools for projects, settings and schedules by fetching rows from the server's
 * database and serialising them to JSON text. Each of these handlers first gets the database
 * through the context and ends with an internal error if there is none; a failed read ends the
 * same way with the failure's own message. Nothing is written or cached here.
 */
#include "mcp/tool_handlers.hpp"

#include "app/app_state.hpp"
#include "app/settings_service.hpp"
#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "models/project.hpp"
#include "models/schedule.hpp"
#include "models/settings.hpp"
#include "util/text.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

// The raw pointer owns nothing; null means no database is open, so test it before use.
db::Database* database(const HandlerContext& ctx) { return ctx.server->state().db.get(); }

ToolOutcome no_database() { return mcp_internal_error("the database is not open"); }

}  // namespace

// Parameters are taken by value, so they live in the coroutine frame and outlast the caller's
// expression.
asio::awaitable<ToolOutcome> not_available(HandlerContext ctx) {
    co_return mcp_internal_error("Tool " + ctx.tool + " is not available yet in this build of Korvessa.");
}

// The read has two layers: a failed query is an error, while an id without a row is a success
// whose JSON is null.
asio::awaitable<ToolOutcome> run_get_project(HandlerContext ctx, IdParam p) {
    auto* db = database(ctx);
    if (!db) co_return no_database();
    auto project = db::get_project_row(*db, p.id);
    if (!project) co_return mcp_internal_error(project.error().message);
    co_return json_tool_result(*project ? models::serialize_project(**project) : std::string("null"));
}

asio::awaitable<ToolOutcome> run_get_projects(HandlerContext ctx, ProjectsParam p) {
    auto* db = database(ctx);
    if (!db) co_return no_database();
    // Stays empty for an absent or blank filter, which then keeps both kinds. " client " is
    // accepted after trimming; any other word is refused by name before the rows are read.
    std::optional<models::ProjectKind> kind;
    if (p.kind) {
        const std::string wanted = util::trim_unicode(*p.kind);
        if (wanted == "client")
            kind = models::ProjectKind::client;
        else if (wanted == "prospect")
            kind = models::ProjectKind::prospect;
        else if (!wanted.empty())
            co_return tool_refusal("Unknown kind '" + wanted + "'. Valid: client, prospect.");
    }
    if (p.brief.value_or(false)) co_return co_await not_available(std::move(ctx));
    auto projects = db::list_project_rows(*db);
    if (!projects) co_return mcp_internal_error(projects.error().message);
    std::string out = "[";
    bool first = true;
    for (const auto& project : *projects) {
        if (kind && project.kind != *kind) continue;
        // The comma depends on what was written, not on the row index: if the filter skips the
        // first row, the output still starts "[{". No match gives "[]".
        if (!first) out += ',';
        first = false;
        out += models::serialize_project(project);
    }
    out += ']';
    co_return json_tool_result(std::move(out));
}

asio::awaitable<ToolOutcome> run_get_settings(HandlerContext ctx) {
    auto* db = database(ctx);
    if (!db) co_return no_database();
    auto settings = app::fetch_settings(*db);
    if (!settings) co_return mcp_internal_error(settings.error().message);
    co_return json_tool_result(models::serialize_settings(*settings));
}

asio::awaitable<ToolOutcome> run_get_schedules(HandlerContext ctx) {
    auto* db = database(ctx);
    if (!db) co_return no_database();
    auto schedules = db::list_schedule_rows(*db);
    if (!schedules) co_return mcp_internal_error(schedules.error().message);
    co_return json_tool_result(models::schedules_to_json(*schedules));
}

// Differs from run_get_schedules only in the query; both share one serialiser, so agents get the
// same JSON shape.
asio::awaitable<ToolOutcome> run_get_project_schedules(HandlerContext ctx, ProjectIdParam p) {
    auto* db = database(ctx);
    if (!db) co_return no_database();
    auto schedules = db::list_project_schedule_rows(*db, p.project_id);
    if (!schedules) co_return mcp_internal_error(schedules.error().message);
    co_return json_tool_result(models::schedules_to_json(*schedules));
}

}  // namespace korvessa::mcp
