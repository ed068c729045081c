#include "mcp/tools/tool_handlers.hpp"

#include "app/answer_gate.hpp"
#include "app/app_state.hpp"
#include "app/settings_service.hpp"
#include "commands/competitors.hpp"
#include "db/dashboard.hpp"
#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "mcp/tools/tools.hpp"
#include "models/project.hpp"
#include "models/schedule.hpp"
#include "models/settings.hpp"
#include "util/memory.hpp"
#include "util/text.hpp"

#include <map>
#include <mutex>
#include <tuple>

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

json::Value null_or(const std::optional<std::int64_t>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

json::Value brief_project_row(const models::Project& project,
                              const std::optional<std::string>& last_scan_at) {
    std::optional<std::int64_t> points, found;
    json::Value avg = nullptr;
    if (project.last_scan_ranks && !project.last_scan_ranks->empty()) {
        const auto& ranks = *project.last_scan_ranks;
        double sum = 0;
        std::int64_t with_rank = 0;
        for (const auto& r : ranks) {
            sum += r ? *r : 20;  // not found counts as rank 20
            with_rank += r ? 1 : 0;
        }
        points = static_cast<std::int64_t>(ranks.size());
        found = with_rank;
        avg =
            static_cast<double>(commands::round_half_away(sum / static_cast<double>(ranks.size()) * 10)) / 10;
    }
    return json::Value{{"business_name", project.business_name},
                       {"id", project.id},
                       {"keyword_count", project.keywords.size()},
                       {"keywords", project.keywords},
                       {"kind", project.kind == models::ProjectKind::prospect ? "prospect" : "client"},
                       {"last_scan_at", last_scan_at ? json::Value(*last_scan_at) : json::Value(nullptr)},
                       {"last_scan_avg_rank", avg},
                       {"last_scan_found", null_or(found)},
                       {"last_scan_points", null_or(points)},
                       {"name", project.name}};
}

McpServer::McpServer(app::AppState& state)
    : state_(&state), answers_(std::make_shared<db::AnswerGate>(kSessionLargeAnswers)) {}

namespace {

// The session's gate lives as long as its server: held here, so that a
// session ended while its answer is sent still has the gate its place is in.
struct LargeAnswerPlaces {
    std::shared_ptr<const McpServer> server;
    db::AnswerGate::Place session;
    std::shared_ptr<db::AnswerGate::Place> program;
};

// The program's place of each kept text being sent, by the text's address.
// The first answer that sends a text takes the place (waiting for it like any
// other); those that send it meanwhile share its box and do not wait: the
// text is in memory once, held by the store.
class SharedPlaces {
public:
    using Box = std::shared_ptr<db::AnswerGate::Place>;
    // The box for `text` and whether it is new (the caller then fills it).
    std::pair<Box, bool> box_for(const std::shared_ptr<const std::string>& text) {
        std::lock_guard lock(mu_);
        for (auto it = places_.begin(); it != places_.end();) {
            if (it->second.text.expired() || it->second.box.expired())
                it = places_.erase(it);
            else
                ++it;
        }
        if (auto it = places_.find(text.get()); it != places_.end() && it->second.text.lock() == text)
            if (auto box = it->second.box.lock()) return {box, false};
        auto box = std::make_shared<db::AnswerGate::Place>();
        places_[text.get()] = Entry{text, box};
        return {box, true};
    }

private:
    struct Entry {
        std::weak_ptr<const std::string> text;
        std::weak_ptr<db::AnswerGate::Place> box;
    };
    std::mutex mu_;
    std::map<const std::string*, Entry> places_;  // GUARDED_BY(mu_)
};

SharedPlaces& shared_places() {
    static auto* places = new SharedPlaces;
    return *places;
}

}  // namespace

asio::awaitable<std::shared_ptr<void>> enter_large_answer(const HandlerContext& ctx,
                                                          std::shared_ptr<const std::string> shared,
                                                          std::size_t weight) {
    auto places = std::make_shared<LargeAnswerPlaces>();
    places->server = ctx.server;
    auto session_place = app::enter_gate(ctx.server->answers());
    places->session = co_await std::move(session_place);
    bool fill = true;
    if (shared) {
        std::tie(places->program, fill) = shared_places().box_for(shared);
    } else {
        places->program = std::make_shared<db::AnswerGate::Place>();
    }
    if (fill) {
        auto program_place = app::enter_gate(db::large_answers(), weight);
        *places->program = co_await std::move(program_place);
    }
    co_return places;
}

db::Database* database_of(const HandlerContext& ctx) { return ctx.server->state().db.get(); }

ToolOutcome no_database() { return mcp_internal_error("the database is not open"); }

ToolOutcome value_result(const json::Value& value) { return json_tool_result(json::dump(value)); }

asio::awaitable<ToolOutcome> run_get_project(HandlerContext ctx, IdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto project = db::get_project_row(*db, p.id);
    if (!project) co_return mcp_internal_error(project.error().message);
    co_return json_tool_result(*project ? models::serialize_project(**project) : std::string("null"));
}

asio::awaitable<ToolOutcome> run_get_projects(HandlerContext ctx, ProjectsParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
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
    const bool brief = p.brief.value_or(false);
    // The list kept since the last commit goes out from its one buffer, to
    // any number of replies at once; a large one holds its places while sent.
    if (ctx.reply) {
        if (auto kept = db::kept_project_rows(*db, kind, brief, json::Embedding::string)) {
            std::shared_ptr<void> hold;
            if (kept->size() >= util::kLargeBufferBytes) {
                auto entering = enter_large_answer(ctx, kept);  // named: see enter_gate
                hold = co_await std::move(entering);
            }
            ToolResult result{std::move(*ctx.reply), false, true};
            result.shared = std::move(kept);
            result.hold = std::move(hold);
            co_return result;
        }
    }
    // Written anew once per commit, and as large as the store: gated like any large answer.
    auto hold = co_await enter_large_answer(ctx);
    // A brief row is about 360 bytes, a project with its ranks about 700:
    // room for a hundred or fifty at once.
    auto outcome = written_result(ctx, 36 * 1024, [&](json::Writer& w) {
        return brief ? db::write_brief_project_rows(*db, kind, w) : db::write_project_rows(*db, kind, w);
    });
    if (auto* result = std::get_if<ToolResult>(&outcome)) result->hold = std::move(hold);
    co_return outcome;
}

namespace {

constexpr std::string_view kSettingsAnswer = "get_settings answer";

}  // namespace

std::optional<std::string> kept_tool_answer(const app::AppState& state, std::string_view tool) {
    if (tool != "get_settings" || !state.db) return std::nullopt;
    const auto kept = state.db->kept(kSettingsAnswer);
    if (!kept.text) return std::nullopt;
    return *kept.text;
}

asio::awaitable<ToolOutcome> run_get_settings(HandlerContext ctx) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    const auto kept = db->kept(kSettingsAnswer);  // before the read
    auto settings = app::fetch_settings(*db);
    if (!settings) co_return mcp_internal_error(settings.error().message);
    std::string text = models::serialize_settings(*settings);
    kept.keep(text);
    co_return json_tool_result(std::move(text));
}

asio::awaitable<ToolOutcome> run_get_schedules(HandlerContext ctx) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto schedules = db::list_schedule_rows(*db);
    if (!schedules) co_return mcp_internal_error(schedules.error().message);
    co_return json_tool_result(models::schedules_to_json(*schedules));
}

asio::awaitable<ToolOutcome> run_get_project_schedules(HandlerContext ctx, ProjectIdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto schedules = db::list_project_schedule_rows(*db, p.project_id);
    if (!schedules) co_return mcp_internal_error(schedules.error().message);
    co_return json_tool_result(models::schedules_to_json(*schedules));
}

}  // namespace korvessa::mcp
