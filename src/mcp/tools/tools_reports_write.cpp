// MCP tools that write a collected report's copy, data, extras and market
// figures, and the report contact defaults.
#include "mcp/tools/tools_reports_write.hpp"

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "app/settings_service.hpp"
#include "db/reports.hpp"
#include "reports/agent/copy_fields.hpp"
#include "reports/agent/extras.hpp"
#include "reports/agent/market.hpp"
#include "reports/agent/report_data.hpp"
#include "reports/agent/report_defaults.hpp"
#include "reports/score/client_checks.hpp"
#include "util/text.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;
using reports::ExtrasEdit;

namespace {

// Counted in code points, not bytes.
constexpr std::size_t kGoalMaxChars = 200;
constexpr std::string_view kStillCollectingExtras =
    "report still collecting \u2014 wait for collection to finish before editing extras";

// After a write refused for a missing or failed report: say which it was.
ToolOutcome missing_or_failed(db::Database& db, const std::string& id) {
    // Two layers to unpack: the outer result says whether the read worked, the inner optional
    // whether a row exists. Only with both present can the report's own error text be quoted.
    auto report = db::get_report(db, id);
    if (!report) return mcp_internal_error(report.error().message);
    if (!*report) return mcp_internal_error("Report " + id + " not found");
    return mcp_internal_error("report collection failed, so there is nothing to edit (last error: " +
                              (*report)->error.value_or("unknown") + ")");
}

// Builds one entry per field of the copy guide for the given extras, so the answer depends on what
// those extras hold at the time of the call.
json::Value needs_of(const reports::ReportExtras& extras) {
    json::Value needs = json::Value::array();
    for (const auto& entry : reports::copy_field_guide(extras))
        needs.push_back(reports::copy_field_guide_to_value(entry));
    return needs;
}

// The goal's own checks before anything is read: trimmed, not blank, at
// most 200 characters. Control characters are left to validate_extras.
// Its controls are refused with the rest of the extras (validate_extras);
// bidirectional overrides, which would turn the printed line around, go.
std::optional<std::string> check_goal(std::string& goal) {
    // Rewrites the caller's string in place, so the cleaned text is what gets stored. The controls
    // go before the trim: a goal made of one override between two spaces ends up empty and is
    // refused by the next line.
    goal = util::trim_unicode(util::without_bidi_controls(goal));
    if (goal.empty()) return std::string("goal must not be empty; pass a non-blank goal or omit it");
    // Two hundred accented letters of two UTF-8 bytes each are 400 bytes and still pass, while 201
    // plain letters are refused.
    const auto count = util::count_code_points(goal);
    if (count > kGoalMaxChars)
        return "goal is " + std::to_string(count) + " characters; the maximum is " +
               std::to_string(kGoalMaxChars);
    return std::nullopt;
}

// All three parts are present in the answer; a goal that is not set appears as null, so the agent
// can tell "no goal" from a missing key.
json::Value extras_answer(const reports::ReportExtras& extras) {
    return json::Value{{"brand", reports::brand_overrides_to_value(extras.brand)},
                       {"goal", extras.goal ? json::Value(*extras.goal) : json::Value(nullptr)},
                       {"money", reports::money_inputs_to_value(extras.money)}};
}

json::Value score_answer(const reports::ReportScore& score) {
    json::Value v = models::report_score_to_value(score);
    // The version number is dropped here because the shared model serialiser writes it and this
    // answer leaves it out.
    v.erase("score_version");
    return v;
}

}  // namespace

// ---------------------------------------------------------------- AI copy

asio::awaitable<ToolOutcome> run_report_set_section(HandlerContext ctx, ReportSetSectionParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    if (auto refusal = reports::refuse_client_audit(*db, p.id)) co_return tool_refusal(std::move(*refusal));
    // The section name is resolved before the edit begins, so an unknown name is refused with
    // nothing written.
    const auto field = reports::parse_copy_field(p.section);
    if (!field) co_return tool_refusal(reports::unknown_copy_field_message(p.section));

    auto edit = reports::edit_report_extras(*db, p.id, [&](reports::ReportExtras& extras) {
        // A report without any copy yet has no ai block. An empty one is created first so that
        // set_copy_field has something to write into, and its return value becomes the callback's
        // verdict.
        if (!extras.ai) extras.ai.emplace();
        return reports::set_copy_field(*field, *extras.ai, p.text);
    });
    if (!edit) co_return mcp_internal_error(edit.error().message);
    // The outcome decides who has to act. A refused text goes back as a tool refusal the agent can
    // correct, while the other failures are internal errors.
    switch (edit->outcome) {
        case ExtrasEdit::Outcome::stored:
            break;
        case ExtrasEdit::Outcome::unavailable:
            // The edit does not tell a missing report from a failed one, so a second read finds
            // out which message fits.
            co_return missing_or_failed(*db, p.id);
        case ExtrasEdit::Outcome::collecting:
            co_return mcp_internal_error(std::string(kStillCollectingExtras));
        case ExtrasEdit::Outcome::refused:
            co_return tool_refusal(std::move(edit->message));
        case ExtrasEdit::Outcome::invalid:
            co_return mcp_internal_error(std::move(edit->message));
    }

    // The needs come from what is stored now, not from what this call meant to store.
    auto stored = reports::load_report_extras(*db, p.id);
    if (!stored) co_return mcp_internal_error(stored.error().message);
    // A report with no stored extras is treated as an empty document, so the agent still gets a
    // list of needs.
    co_return value_result(json::Value{{"needs", needs_of(stored->value_or(reports::ReportExtras{}))}});
}

// Removes the AI copy in one edit of the extras and answers with a fixed confirmation. It goes
// through the same edit operation as the single-field write, so a report that is still collecting
// is turned away in the same way.
asio::awaitable<ToolOutcome> run_report_clear_ai(HandlerContext ctx, IdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    if (auto refusal = reports::refuse_client_audit(*db, p.id)) co_return tool_refusal(std::move(*refusal));

    auto edit = reports::edit_report_extras(*db, p.id, [](reports::ReportExtras& extras) {
        // Resets the whole ai block, not its fields one by one. Brand, money and goal sit beside
        // it in the extras and are left alone.
        extras.ai.reset();
        return std::optional<std::string>{};
    });
    if (!edit) co_return mcp_internal_error(edit.error().message);
    switch (edit->outcome) {
        case ExtrasEdit::Outcome::stored:
            co_return json_tool_result(R"({"cleared":true})");
        case ExtrasEdit::Outcome::unavailable:
            co_return mcp_internal_error("Report " + p.id + " not found or not complete");
        case ExtrasEdit::Outcome::collecting:
            co_return mcp_internal_error(std::string(kStillCollectingExtras));
        // The callback raises no objection of its own, so both of these outcomes share the
        // internal error after the switch, which carries the operation's message.
        case ExtrasEdit::Outcome::refused:
        case ExtrasEdit::Outcome::invalid:
            break;
    }
    co_return mcp_internal_error(std::move(edit->message));
}

// ---------------------------------------------------------------- data

asio::awaitable<ToolOutcome> run_report_set_data(HandlerContext ctx, ReportSetDataParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The result has two levels. An error in the outer one is an internal failure; inside it, a
    // variant says whether the data was refused, which the agent can correct, or written.
    auto outcome = reports::set_report_data(*db, p.id, p.section, p.payload, p.method);
    if (!outcome) co_return mcp_internal_error(outcome.error().message);
    if (auto* refused = std::get_if<reports::ReportDataRefused>(&*outcome))
        co_return tool_refusal(std::move(refused->message));
    // With the refusal handled above, the written alternative is the one left. If the variant
    // gained a third type, this std::get would throw for it.
    auto& written = std::get<reports::ReportDataWritten>(*outcome);
    co_return value_result(json::Value{{"filled", written.filled},
                                       {"open_fields", std::move(written.open_fields)},
                                       {"score", score_answer(written.score)}});
}

// ---------------------------------------------------------------- extras

asio::awaitable<ToolOutcome> run_report_set_extras(HandlerContext ctx, ReportSetExtrasParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    if (auto refusal = reports::refuse_client_audit(*db, p.id)) co_return tool_refusal(std::move(*refusal));
    // The goal is an optional inside an optional. A goal passed as null therefore counts as
    // something to set, and only a goal left out altogether counts as absent.
    if (!p.brand && !p.money && !p.goal)
        co_return tool_refusal("Nothing to set: pass brand, money, or goal.");

    // Brand, money and goal are each checked on local copies before the single edit below. If the
    // money is refused, a valid brand in the same call is not stored either.
    std::optional<reports::BrandOverrides> brand;
    if (p.brand) {
        brand = reports::BrandOverrides{p.brand->contact_name, p.brand->contact_phone, p.brand->contact_url};
        // Bidirectional overrides would turn the printed footer around; the
        // other controls are refused.
        for (auto* text : {&brand->contact_name, &brand->contact_phone, &brand->contact_url})
            if (*text) **text = util::without_bidi_controls(**text);
        if (auto e = reports::validate_brand(*brand)) co_return tool_refusal(std::move(*e));
    }
    std::optional<reports::MoneyInputs> money;
    if (p.money) {
        money = reports::MoneyInputs{p.money->avg_customer_value, p.money->lost_customers_per_month};
        // The money rule of the whole document, on a document holding only the money.
        reports::ReportExtras only_money;
        only_money.money = money;
        if (auto e = reports::validate_extras(only_money)) co_return tool_refusal(std::move(*e));
    }
    // Only a goal with text needs checking. Left out, the outer optional is empty; given as null,
    // the inner one is empty and there is no text to trim or measure.
    if (p.goal && *p.goal)
        if (auto e = check_goal(**p.goal)) co_return tool_refusal(std::move(*e));

    auto edit = reports::edit_report_extras(*db, p.id, [&](reports::ReportExtras& extras) {
        // A given brand replaces the stored one whole: passing just a contact name leaves no phone
        // or URL behind, even if the report had them before. Money follows the same rule, and
        // parts that were not passed keep their stored value.
        if (brand) extras.brand = brand;
        if (money) extras.money = money;
        // Assigns the inner optional, so a null goal clears the stored one and a text replaces it.
        if (p.goal) extras.goal = *p.goal;
        return std::optional<std::string>{};
    });
    if (!edit) co_return mcp_internal_error(edit.error().message);
    switch (edit->outcome) {
        case ExtrasEdit::Outcome::stored:
            // Answers from the extras the edit handed back, so parts this call did not touch are
            // shown as well.
            co_return value_result(extras_answer(edit->extras));
        case ExtrasEdit::Outcome::unavailable:
            co_return mcp_internal_error("Report " + p.id + " not found");
        case ExtrasEdit::Outcome::collecting:
            co_return mcp_internal_error(std::string(kStillCollectingExtras));
        case ExtrasEdit::Outcome::refused:
        case ExtrasEdit::Outcome::invalid:
            break;
    }
    co_return mcp_internal_error(std::move(edit->message));
}

// ---------------------------------------------------------------- contact defaults

asio::awaitable<ToolOutcome> run_report_get_config(HandlerContext ctx) {
    // Settings are read on each call and not kept here, so a change made elsewhere in the app
    // shows up in the next answer.
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto settings = app::fetch_settings(*db);
    if (!settings) co_return mcp_internal_error(settings.error().message);
    co_return value_result(reports::report_defaults(*settings));
}

asio::awaitable<ToolOutcome> run_report_set_config(HandlerContext ctx, ReportSetConfigParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    const auto& contact = p.contact;
    // A contact object with no fields in it is refused like a missing one. A field passed as null
    // does count, because null is the request to clear it.
    if (!contact || (!contact->name && !contact->phone && !contact->url))
        co_return tool_refusal(
            "Nothing to set: pass contact with at least one field (a string sets it, null clears it).");
    // The update takes a complete settings record, so the current one is loaded first and only the
    // contact fields are changed in it. Building a fresh record here would reset every other
    // setting.
    auto settings = app::fetch_settings(*db);
    if (!settings) co_return tool_refusal(settings.error().message);
    // Left out: keep; null: clear; a text: set (the save trims, cuts and checks it).
    auto apply = [](const TriState& given, std::optional<std::string>& stored) {
        if (given) stored = *given;
    };
    apply(contact->name, settings->report_contact_name);
    apply(contact->phone, settings->report_contact_phone);
    apply(contact->url, settings->report_contact_url);
    auto saved = app::apply_settings_update(*db, *settings);
    if (!saved) co_return tool_refusal(saved.error().message);
    // Answers from the record the save returned, not from the one sent in, because the saved text
    // may have been trimmed or cut.
    co_return value_result(reports::report_defaults(*saved));
}

// ---------------------------------------------------------------- market

asio::awaitable<ToolOutcome> run_report_run_market(HandlerContext ctx, IdParam p) {
    // Needs the database, an HTTP client and credentials, and looks for all of them before the
    // lookup starts.
    const app::AppState& state = ctx.server->state();
    if (!state.db) co_return no_database();
    if (!state.http_client || !state.credentials)
        co_return mcp_internal_error("Network error contacting DataForSEO: no HTTP client");
    // The id is moved into the closure because the lookup may run on another thread; p.id must not
    // be read after this line. The state is held by reference, and the coroutine waits for the
    // lookup to finish.
    auto lookup = [&state, id = std::move(p.id)] { return reports::run_market_lookup(state, id); };
    // A placeholder that both branches overwrite. It is there because the result has to exist
    // before the choice between pool and direct call.
    Result<reports::MarketData> market = Error("not looked up");
    if (state.blocking)
        market = co_await app::run_blocking(state.blocking, std::move(lookup));
    else
        market = lookup();
    if (!market) co_return mcp_internal_error(market.error().message);
    co_return json_tool_result(reports::market_data_json(*market));
}

}  // namespace korvessa::mcp
