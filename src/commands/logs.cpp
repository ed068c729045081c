/*
 * Reads and empties the system log on behalf of the front end. get_logs takes its arguments as a
 * JSON object, and the dispatcher handler, which receives typed optionals, packs them back into
 * such an object, so checks and defaults sit in one place. The read is handed to run_blocking_task
 * with the blocking executor, and its already serialized text travels on as RawJson. clear_logs is
 * called straight from its coroutine.
 */
#include "commands/logs.hpp"

#include "db/system_log.hpp"
#include "json/codec.hpp"

namespace korvessa::commands {

namespace {

// One argument by its key; missing and null both give absent.
template <class T>
Result<std::optional<T>> argument(const json::Value& args, const char* command, const char* key) {
    // Anything but an object, null included, counts as no arguments at all rather than as an
    // error.
    if (!args.is_object()) return std::optional<T>{};
    auto it = args.find(key);
    if (it == args.end()) return std::optional<T>{};
    auto v = json::from_value<std::optional<T>>(*it);
    if (!v) return Error("invalid args `" + std::string(key) + "` for command `" + command + "`: " + v.error().message);
    return std::move(*v);
}

}  // namespace

Result<std::string> get_logs(db::Database& db, const json::Value& args) {
    constexpr const char* kCommand = "get_logs";
    db::LogQuery q;
    auto category = argument<std::string>(args, kCommand, "category");
    if (!category) return category.error();
    auto severity = argument<std::string>(args, kCommand, "severity");
    if (!severity) return severity.error();
    auto search = argument<std::string>(args, kCommand, "search");
    if (!search) return search.error();
    auto limit = argument<std::int64_t>(args, kCommand, "limit");
    if (!limit) return limit.error();
    auto offset = argument<std::int64_t>(args, kCommand, "offset");
    if (!offset) return offset.error();

    // Each Result was checked above, so the star yields the optional inside it, which may still be
    // empty and then sets no filter value.
    q.category = std::move(*category);
    q.severity = std::move(*severity);
    q.search = std::move(*search);
    // The arrow goes through the Result to the optional. A missing or null limit becomes 100,
    // while an explicit 0 stays 0 and goes on to the paging check.
    q.limit = limit->value_or(100);
    q.offset = offset->value_or(0);
    // SQLite would read a negative limit as "everything" and a negative offset as 0.
    if (auto r = db::check_log_paging(q.limit, q.offset); !r) return r.error();

    auto entries = db::query_system_logs(db, q);
    if (!entries) return Error("Failed to get logs: " + entries.error().message);
    // The tag picks the success side outright, since an Error is built from a string too.
    return Result<std::string>(boost::system::in_place_value, db::serialize_system_logs(*entries));
}

Result<std::string> clear_logs(db::Database& db, const json::Value&) {
    if (auto r = db::clear_system_logs(db); !r) return Error("Failed to clear logs: " + r.error().message);
    return Result<std::string>(boost::system::in_place_value, "null");
}

}  // namespace korvessa::commands

#include "app/app_state.hpp"
#include "app/runtime.hpp"

namespace korvessa::commands {

Result<void> register_log_commands(app::Dispatcher& dispatcher) {
    using app::AppState;
    namespace asio = boost::asio;
    app::CommandArea area("logs");
    area.async("get_logs", app::keys("category", "severity", "search", "limit", "offset"),
               [](AppState& s, std::optional<std::string> category, std::optional<std::string> severity,
                  std::optional<std::string> search, std::optional<std::int64_t> limit,
                  std::optional<std::int64_t> offset) -> asio::awaitable<Result<app::RawJson>> {
                   // Absent values are left out of the object, which argument() reads the same way
                   // as null.
                   json::Value args = json::Value::object();
                   if (category) args["category"] = *category;
                   if (severity) args["severity"] = *severity;
                   if (search) args["search"] = *search;
                   if (limit) args["limit"] = *limit;
                   if (offset) args["offset"] = *offset;
                   auto db = s.db;
                   // The lambda holds its own copies of the handle and the arguments, so it does
                   // not refer to the coroutine's locals.
                   auto read = [db, args]() -> Result<app::RawJson> {
                       auto text = get_logs(*db, args);
                       if (!text) return text.error();
                       return app::RawJson{std::move(*text)};
                   };
                   co_return co_await app::run_blocking_task(s.blocking, read, "DB task join error: ");
               });
    area.async("clear_logs", [](AppState& s) -> asio::awaitable<Result<void>> {
        auto r = clear_logs(*s.db, json::Value::object());
        if (!r) co_return r.error();
        co_return Result<void>{};
    });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands
