#include "mcp/tools/tool_handlers.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <tuple>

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
#include "util/spool.hpp"
#include "util/text.hpp"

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

McpServer::McpServer(app::AppState& state) : state_(&state) {}

namespace {

// The program's place of each kept text being sent, by the text's address.
// The first answer that sends a text takes the place (waiting for it like any
// other); those that send it meanwhile share its box and do not wait: the
// text is in memory once, held by the store.
class SharedPlaces {
   public:
    using Box = std::shared_ptr<app::AnswerGate::Place>;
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
        auto box = std::make_shared<app::AnswerGate::Place>();
        places_[text.get()] = Entry{text, box};
        return {box, true};
    }

   private:
    struct Entry {
        std::weak_ptr<const std::string> text;
        std::weak_ptr<app::AnswerGate::Place> box;
    };
    std::mutex mu_;
    std::map<const std::string*, Entry> places_;  // GUARDED_BY(mu_)
};

SharedPlaces& shared_places() {
    static auto* places = new SharedPlaces;
    return *places;
}

// One project list written at a time (see run_get_projects).
app::AnswerGate& list_writers() {
    static auto* gate = new app::AnswerGate(1);
    return *gate;
}

}  // namespace

namespace {

std::string waited_seconds(const HandlerContext& ctx) {
    const auto waited =
        ctx.watch ? ctx.watch->wait_deadline : std::chrono::steady_clock::duration(app::kGateWaitDeadline);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) : fmt::format("{:.1f}", static_cast<double>(ms) / 1000);
}

// A wait of this call in a gate: it ends when the call's client leaves, and
// the connection counts as waiting meanwhile (a newcomer may take its slot).
app::GateWait gate_wait_of(const HandlerContext& ctx) {
    app::GateWait how;
    how.session = ctx.server.get();
    if (auto watch = ctx.watch) {
        how.deadline = watch->wait_deadline;
        how.abandon_with = [watch](std::function<void()> abandon) { watch->waiting(std::move(abandon)); };
    }
    return how;
}

}  // namespace

ToolOutcome client_gone() { return mcp_internal_error("the client has gone"); }

ToolOutcome busy_answer(const HandlerContext& ctx, std::string_view why) {
    return mcp_busy_error("Busy, retry: this " + ctx.tool + " answer could not be kept for sending (" +
                          std::string(why) + "); retry in a few seconds");
}

json::Writer::Sink spool_sink(const HandlerContext& ctx, std::shared_ptr<util::Spool>& spool,
                              std::optional<Error>& failure) {
    return [&spool, &failure, folder = ctx.server->state().data_dir](std::string& piece) {
        if (!spool) {
            auto made = util::Spool::create(folder);
            if (!made) {
                failure = made.error();
                return false;
            }
            spool = std::move(*made);
        }
        if (auto r = spool->append(piece); !r) {
            failure = r.error();
            return false;
        }
        piece.clear();
        return true;
    };
}

void LargeAnswer::fit(const ToolResult& result) {
    // A spooled answer holds a piece in memory while it is sent; one held
    // whole, all of it.
    const std::size_t bytes = result.spool ? app::kAnswerShareBytes : result.text.size();
    if (!result.spool && bytes < app::kSmallAnswerBytes) {
        hold.reset();
        return;
    }
    auto place = std::static_pointer_cast<app::AnswerGate::Place>(hold);
    if (place && place->held()) {
        place->resize(bytes);
        return;
    }
    // Larger than it looked: counted now, without a wait (it exists).
    hold = std::make_shared<app::AnswerGate::Place>(app::large_answers().enter_now(bytes, session));
}

asio::awaitable<LargeAnswer> enter_large_answer(const HandlerContext& ctx, std::size_t bytes,
                                                std::shared_ptr<const std::string> shared, bool whole) {
    LargeAnswer out;
    out.session = ctx.server.get();
    if (ctx.watch && ctx.watch->gone()) {
        out.busy = client_gone();
        co_return out;
    }
    if (bytes < app::kSmallAnswerBytes) co_return out;
    // Written out in pieces, an answer holds one share however large it is.
    const std::size_t held = shared || whole ? bytes : app::kAnswerShareBytes;
    std::shared_ptr<app::AnswerGate::Place> box;
    bool fill = true;
    if (shared)
        std::tie(box, fill) = shared_places().box_for(shared);
    else
        box = std::make_shared<app::AnswerGate::Place>();
    if (fill) {
        auto entering = app::enter_gate(app::large_answers(), held, gate_wait_of(ctx));  // named: see enter_gate
        auto place = co_await std::move(entering);
        if (!place) {
            if (ctx.watch && ctx.watch->gone())
                out.busy = client_gone();
            else
                out.busy = mcp_busy_error(
                    "Busy, retry: this " + ctx.tool + " answer (" + std::to_string(bytes / 1024) +
                    " KiB) waited " + waited_seconds(ctx) +
                    " s for room among the large answers other calls are sending; retry in a few seconds");
            co_return out;
        }
        *box = std::move(*place);
    }
    out.hold = std::move(box);
    co_return out;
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
    // any number of replies at once; a large one holds its bytes while sent.
    auto kept_reply = [&]() -> asio::awaitable<std::optional<ToolOutcome>> {
        auto kept = db::kept_project_rows(*db, kind, brief, json::Embedding::string);
        if (!kept) co_return std::nullopt;
        auto entering = enter_large_answer(ctx, kept->size(), kept);  // named: see enter_gate
        auto large = co_await std::move(entering);
        if (large.busy) co_return std::move(*large.busy);
        ToolResult result{*ctx.reply, false, true};
        result.shared = std::move(kept);
        result.hold = std::move(large.hold);
        co_return ToolOutcome(std::move(result));
    };
    if (ctx.reply) {
        auto sharing = kept_reply();  // named: see enter_gate
        if (auto answer = co_await std::move(sharing)) co_return std::move(*answer);
    }
    // Written anew once per commit: one list at a time, so that the calls
    // straight after a start or a write share the one that is kept rather
    // than each writing its own.
    auto writing = app::enter_gate(list_writers(), 1, gate_wait_of(ctx));
    auto turn = co_await std::move(writing);
    if (!turn && ctx.watch && ctx.watch->gone()) co_return client_gone();
    if (!turn)
        co_return mcp_busy_error(
            "Busy, retry: the project list is being written for other calls; retry in a few seconds");
    if (ctx.reply) {
        auto sharing = kept_reply();
        if (auto answer = co_await std::move(sharing)) co_return std::move(*answer);
    }
    auto entering = enter_large_answer(ctx, db::project_list_estimate(*db, brief), nullptr, true);
    auto large = co_await std::move(entering);
    if (large.busy) co_return std::move(*large.busy);
    // A brief row is about 360 bytes, a project with its ranks about 700:
    // room for a hundred or fifty at once.
    auto outcome = written_result(ctx, 36 * 1024, [&](json::Writer& w) {
        return brief ? db::write_brief_project_rows(*db, kind, w) : db::write_project_rows(*db, kind, w);
    });
    if (auto* result = std::get_if<ToolResult>(&outcome)) {
        large.fit(*result);
        result->hold = std::move(large.hold);
    }
    co_return outcome;
}

namespace {

constexpr std::string_view kSettingsAnswer = "get_settings answer";

}  // namespace

std::optional<std::string> kept_tool_answer(const app::AppState& state, std::string_view tool) {
    if (tool != "get_settings" || !state.db) return std::nullopt;
    // Served on the threads that serve HTTP, which must not wait.
    const auto kept = state.db->kept_text_now(kSettingsAnswer);
    if (!kept) return std::nullopt;
    return *kept;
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
