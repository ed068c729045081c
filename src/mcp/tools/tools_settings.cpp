// MCP tools on the settings and the system log.
#include "app/settings_service.hpp"
#include "commands/logs.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "models/settings.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

asio::awaitable<ToolOutcome> run_update_settings(HandlerContext ctx, UpdateSettingsParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The result holds the settings as stored and a list of the fields not applied; both go into
    // the reply.
    auto update = app::apply_agent_settings_update(*db, std::move(p.settings));
    if (!update) co_return mcp_internal_error(update.error().message);
    // Must come before serialize_settings, or the token would be written into the reply.
    update->stored.mcp_token.reset();
    // The settings, then what of the request was not stored as sent, and why.
    std::string text = models::serialize_settings(update->stored);
    // Relies on the text ending in a brace and holding at least one member, as a comma follows:
    // {"a":1} becomes {"a":1,"not_applied":[]}.
    text.pop_back();  // the closing brace
    // Starts as an array, so the member is a list even when no field was refused.
    json::Value not_applied = json::Value::array();
    for (const auto& field : update->not_applied)
        not_applied.push_back(json::Value{{"field", field.field}, {"reason", std::string(field.reason)}});
    text += ",\"not_applied\":" + json::dump(not_applied) + "}";
    co_return json_tool_result(std::move(text));
}

asio::awaitable<ToolOutcome> run_get_logs(HandlerContext ctx, GetLogsParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    json::Value args = json::Value::object();
    // An argument the caller left out gets no key at all, so the command can tell it from a given
    // value.
    if (p.category) args["category"] = *p.category;
    if (p.severity) args["severity"] = *p.severity;
    if (p.search) args["search"] = *p.search;
    if (p.limit) args["limit"] = *p.limit;
    if (p.offset) args["offset"] = *p.offset;
    auto text = commands::get_logs(*db, args);
    if (!text) co_return mcp_internal_error(text.error().message);
    // The command already returns JSON text, so it is passed on without parsing.
    co_return json_tool_result(std::move(*text));
}

asio::awaitable<ToolOutcome> run_clear_logs(HandlerContext ctx) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The empty object means that no filter is passed.
    if (auto r = commands::clear_logs(*db, json::Value::object()); !r)
        co_return mcp_internal_error(r.error().message);
    co_return json_tool_result(R"({"cleared":true})");
}

}  // namespace korvessa::mcp
