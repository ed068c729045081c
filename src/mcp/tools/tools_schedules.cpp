// MCP tools that create, replace and delete schedules.
#include "commands/schedules.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "models/schedule.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

// Copies the input field by field, so a member of Schedule not named here keeps its default rather
// than a value from the caller. The parameters are taken by value, so the coroutine frame owns
// them.
asio::awaitable<ToolOutcome> run_create_schedule(HandlerContext ctx, CreateScheduleParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    const auto& in = p.input;
    models::Schedule s;
    s.project_id = in.project_id;
    s.frequency = in.frequency;
    s.day_of_week = in.day_of_week;
    s.day_of_month = in.day_of_month;
    s.time_of_day = in.time_of_day;
    s.enabled = in.enabled;
    s.scan_all_keywords = in.scan_all_keywords;
    s.selected_keywords = in.selected_keywords;
    s.scan_type = in.scan_type;
    s.api_mode = in.api_mode;
    auto created = commands::create_schedule_impl(*db, std::move(s));
    if (!created) co_return mcp_internal_error(created.error().message);
    // Serializes the schedule the command returned, not the request, so the caller sees the result
    // of the creation.
    co_return json_tool_result(models::serialize_schedule(*created));
}

// Hands the caller's schedule to the command whole, where create copies chosen fields, and answers
// with a fixed flag instead of the schedule.
asio::awaitable<ToolOutcome> run_update_schedule(HandlerContext ctx, UpdateScheduleParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    if (auto r = commands::update_schedule_inner(*db, std::move(p.schedule)); !r)
        co_return mcp_internal_error(r.error().message);
    co_return json_tool_result(R"({"updated":true})");
}

asio::awaitable<ToolOutcome> run_delete_schedule(HandlerContext ctx, IdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The id is not looked up first: an unknown one gives an error only if the command reports it.
    if (auto r = commands::delete_schedule_inner(*db, p.id); !r)
        co_return mcp_internal_error(r.error().message);
    co_return json_tool_result(R"({"deleted":true})");
}

}  // namespace korvessa::mcp
