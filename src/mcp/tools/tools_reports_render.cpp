/*
 * Turns an agent's request for a finished report into a file on disk and describes that file in
 * the reply. The layout options are parsed first, so a wrong word is refused even when no database
 * is open. Then come the database, the client-audit refusal and the data folder, and only after
 * those does the export run. The parsed options are used twice, once by the export and once by the
 * reply, which names the mode and theme that were applied.
 */
#include "mcp/tools/tools_reports_render.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/app_state.hpp"
#include "commands/report_export.hpp"
#include "json/writer.hpp"
#include "reports/score/client_checks.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;
using json::Value;

namespace {

// The complete list of names accepted in omit. The refusal message prints this same array, so a
// block added here is both accepted and advertised.
constexpr std::array<std::string_view, 5> kOmittableBlocks = {
    reports::kOmitDesignCritique, reports::kOmitFixPlan, reports::kOmitMarket, reports::kOmitMoney,
    reports::kOmitClose};

Value render_result(const reports::ExportOutcome& outcome, const reports::ReportRenderOptions& options) {
    std::error_code ec;
    // The error_code overload does not throw. If the size cannot be read, the export still counts
    // as done and bytes is null in place of a number.
    const auto size = std::filesystem::file_size(outcome.path, ec);
    Value overflow = Value::array();
    for (const auto& w : outcome.warnings)
        overflow.push_back(Value{{"message", w.message}, {"over_px", w.over_px}, {"sheet", w.sheet}});
    Value compacted = Value::array();
    for (auto sheet : outcome.compacted) compacted.push_back(sheet);
    Value result = Value::object();
    result["bytes"] = ec ? Value(nullptr) : Value(static_cast<std::uint64_t>(size));
    result["compacted"] = std::move(compacted);
    result["mode"] = options.mode == reports::RenderMode::leave_behind ? "leave_behind" : "full";
    result["overflow"] = std::move(overflow);
    result["overflow_checked"] = outcome.overflow_checked;
    result["pages"] = outcome.pages ? Value(*outcome.pages) : Value(nullptr);
    result["path"] = outcome.path;
    result["theme"] = options.theme ? "light" : "dark";
    return result;
}

}  // namespace

Result<reports::ReportRenderOptions> parse_render_options(const std::optional<std::string>& mode,
                                                          const std::optional<std::string>& theme,
                                                          const std::vector<std::string>& omit) {
    // The defaults stand for mode "full" and theme "dark": an absent value and its explicit
    // default word both leave the field untouched.
    reports::ReportRenderOptions options;
    if (mode && *mode != "full") {
        // "summary" is taken as a second spelling of "leave_behind"; the reply then says
        // "leave_behind" for both.
        if (*mode != "leave_behind" && *mode != "summary")
            return make_error(fmt::format("mode must be \"full\" or \"leave_behind\", got \"{}\"", *mode));
        options.mode = reports::RenderMode::leave_behind;
    }
    if (theme && *theme != "dark") {
        if (*theme != "light")
            return make_error(fmt::format("theme must be \"dark\" or \"light\", got \"{}\"", *theme));
        // This reads the mode settled just above, so the mode has to be parsed before the theme.
        if (options.mode == reports::RenderMode::leave_behind)
            return make_error("the light theme is available for mode \"full\" only");
        options.theme = true;
    }
    // Names must match exactly, and the first unknown one ends the parse, so no partly valid list
    // gets through.
    for (const auto& entry : omit) {
        if (std::find(kOmittableBlocks.begin(), kOmittableBlocks.end(), entry) == kOmittableBlocks.end())
            return make_error(fmt::format("cannot omit \"{}\"; omittable blocks: {}", entry,
                                          fmt::join(kOmittableBlocks, ", ")));
    }
    options.omit = omit;
    return options;
}

asio::awaitable<ToolOutcome> run_report_render(HandlerContext ctx, ReportRenderParam p) {
    auto options = parse_render_options(p.mode, p.theme, p.omit.value_or(std::vector<std::string>{}));
    if (!options) co_return tool_refusal(options.error().message);
    auto& state = ctx.server->state();
    if (!state.db) co_return no_database();
    if (auto refusal = reports::refuse_client_audit(*state.db, p.id)) co_return tool_refusal(std::move(*refusal));
    if (state.data_dir.empty())
        co_return mcp_internal_error("Failed to resolve app data directory: the data folder is not known");

    // Without a blocking pool (tests, early start-up) the work runs on this executor.
    asio::any_io_executor blocking = state.blocking;
    // An empty executor cannot be handed to the export environment, so the coroutine's own
    // executor takes its place.
    if (!blocking) blocking = co_await asio::this_coro::executor;
    // The request takes a copy of the options, because it is moved into the export while
    // render_result still needs them afterwards.
    commands::ReportExportRequest request{p.id, p.format, p.path, *options};
    auto outcome = co_await commands::export_report(*state.db, state.data_dir, std::move(request),
                                                    commands::default_report_export_env(blocking));
    if (!outcome) co_return mcp_internal_error(outcome.error().message);
    co_return value_result(render_result(*outcome, *options));
}

}  // namespace korvessa::mcp
