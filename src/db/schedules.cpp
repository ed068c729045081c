/*
 * Turns rows of the schedules table into models::Schedule values and back. Reads go through
 * query_schedules, which appends a condition to one shared SELECT, steps through the rows and has
 * schedule_from_row decode each. Writes go through run_statement, which prepares, binds and
 * executes a single statement on the locked connection. The public functions mostly supply SQL
 * text and the values for its numbered placeholders, so argument order must match ?1, ?2 and so
 * on. Errors are returned at the first step that fails.
 */
#include "db/schedules.hpp"

#include "json/codec.hpp"
#include "util/time.hpp"

namespace korvessa::db {

namespace {

// The column order is a contract with schedule_from_row, which reads by position. The trailing
// space lets a WHERE or ORDER BY clause be appended directly.
constexpr std::string_view kSelectSchedules =
    "SELECT id, project_id, frequency, day_of_week, day_of_month, time_of_day, enabled, scan_all_keywords, "
    "selected_keywords, scan_type, api_mode, last_run_at, next_run_at, created_at FROM schedules ";

// Unknown texts read as weekly rather than failing the whole list.
models::ScheduleFrequency parse_frequency_stored(std::string_view s) {
    if (s == "biweekly") return models::ScheduleFrequency::biweekly;
    if (s == "monthly") return models::ScheduleFrequency::monthly;
    return models::ScheduleFrequency::weekly;
}

// Anything but a JSON array of strings (the stored text null included) is no list.
std::optional<std::vector<std::string>> parse_selected_keywords(const std::optional<std::string>& text) {
    // SQL NULL, the text null and malformed JSON all end as nullopt, while "[]" gives a present
    // but empty list, so the two cases stay distinct for callers.
    if (!text) return std::nullopt;
    auto list = json::from_text<std::vector<std::string>>(*text);
    if (!list) return std::nullopt;
    return std::move(*list);
}

// Assigns `out` only when the column reads successfully; on an error it keeps its former value.
template <class T>
Result<void> read_column(const Statement& st, int col, T& out) {
    auto v = st.get<T>(col);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

// Reads the columns by position through `next`, so the calls below must follow kSelectSchedules
// exactly: a column added there needs its call at the same place here.
Result<models::Schedule> schedule_from_row(const Statement& st) {
    models::Schedule s;
    std::string frequency;
    std::optional<std::string> selected;
    Result<void> r;
    int col = 0;
    auto next = [&](auto& out) {
        // After the first failure the remaining reads are skipped, so `r` still holds that first
        // error when it is checked once at the end.
        if (r) r = read_column(st, col, out);
        ++col;
    };
    next(s.id);
    next(s.project_id);
    next(frequency);
    next(s.day_of_week);
    next(s.day_of_month);
    next(s.time_of_day);
    next(s.enabled);
    next(s.scan_all_keywords);
    next(selected);
    next(s.scan_type);
    next(s.api_mode);
    next(s.last_run_at);
    next(s.next_run_at);
    next(s.created_at);
    if (!r) return r.error();
    s.frequency = parse_frequency_stored(frequency);
    s.selected_keywords = parse_selected_keywords(selected);
    return s;
}

// The values in `args` bind in order to ?1 onwards in `condition`. One unreadable row fails the
// whole query, and the rows already gathered are dropped.
template <class... Args>
Result<std::vector<models::Schedule>> query_schedules(Database& db, std::string_view condition,
                                                      const Args&... args) {
    std::string sql(kSelectSchedules);
    sql += condition;
    // Declared before the statement, so that the statement is destroyed first and never outlives
    // the connection it was prepared on.
    auto conn = db.read_connection();
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    if constexpr (sizeof...(Args) > 0) {
        if (auto r = st->bind_all(args...); !r) return r.error();
    }
    std::vector<models::Schedule> out;
    while (true) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return out;
        auto s = schedule_from_row(*st);
        if (!s) return s.error();
        out.push_back(std::move(*s));
    }
}

// The lock is held from prepare to exec, and the statement is gone before the lock is released.
template <class... Args>
Result<void> run_statement(Database& db, std::string_view sql, const Args&... args) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    if (auto r = st->bind_all(args...); !r) return r;
    return st->exec();
}

}  // namespace

std::string selected_keywords_text(const std::optional<std::vector<std::string>>& keywords) {
    return json::to_json(keywords);
}

Result<std::vector<models::Schedule>> list_schedule_rows(Database& db) {
    return query_schedules(db, "ORDER BY created_at DESC");
}

Result<std::vector<models::Schedule>> list_project_schedule_rows(Database& db, std::string_view project_id) {
    return query_schedules(db, "WHERE project_id = ?1 ORDER BY created_at DESC", project_id);
}

Result<std::vector<models::Schedule>> list_due_schedules(Database& db, std::string_view now) {
    // The parsed value is discarded; only the form matters. With "2025-03-01T09:00:00+00:00" as
    // `now`, a stored "2025-03-01T09:00:00Z" would not count as due, because 'Z' sorts after '+',
    // although both are the same instant.
    if (!util::parse_utc_z(now))
        return Error("invalid due time `" + std::string(now) + "`: expected %Y-%m-%dT%H:%M:%SZ");
    return query_schedules(db, "WHERE enabled = 1 AND next_run_at IS NOT NULL AND next_run_at <= ?1", now);
}

// The temporary texts made for frequency and keywords live until run_statement returns, so they
// outlast the execution that uses them.
Result<void> insert_schedule(Database& db, const models::Schedule& s) {
    return run_statement(
        db,
        "INSERT INTO schedules (id, project_id, frequency, day_of_week, day_of_month, time_of_day, enabled, "
        "scan_all_keywords, selected_keywords, scan_type, api_mode, last_run_at, next_run_at, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        s.id, s.project_id, json::enum_text(s.frequency), s.day_of_week, s.day_of_month, s.time_of_day,
        s.enabled, s.scan_all_keywords, selected_keywords_text(s.selected_keywords), s.scan_type, s.api_mode,
        s.last_run_at, s.next_run_at, s.created_at);
}

// The numbering differs from the insert: project_id is not bound, and the id comes last, as ?11.
Result<void> update_schedule_row(Database& db, const models::Schedule& s) {
    return run_statement(
        db,
        "UPDATE schedules SET frequency = ?1, day_of_week = ?2, day_of_month = ?3, time_of_day = ?4, enabled "
        "= ?5, "
        "scan_all_keywords = ?6, selected_keywords = ?7, scan_type = ?8, api_mode = ?9, next_run_at = ?10 "
        "WHERE id = ?11",
        json::enum_text(s.frequency), s.day_of_week, s.day_of_month, s.time_of_day, s.enabled,
        s.scan_all_keywords, selected_keywords_text(s.selected_keywords), s.scan_type, s.api_mode,
        s.next_run_at, s.id);
}

Result<void> delete_schedule_row(Database& db, std::string_view schedule_id) {
    return run_statement(db, "DELETE FROM schedules WHERE id = ?1", schedule_id);
}

// The SQL takes the new time as ?1 and the id as ?2, the reverse of the parameter order; both are
// string views, so a swap would still compile.
Result<void> set_schedule_next_run(Database& db, std::string_view schedule_id, std::string_view next_run) {
    return run_statement(db, "UPDATE schedules SET next_run_at = ?1 WHERE id = ?2", next_run, schedule_id);
}

// Both times change in one UPDATE, so a failure cannot leave a new last run beside an old next
// run.
Result<void> set_schedule_run_times(Database& db, std::string_view schedule_id, std::string_view last_run,
                                    std::string_view next_run) {
    return run_statement(db, "UPDATE schedules SET last_run_at = ?1, next_run_at = ?2 WHERE id = ?3",
                         last_run, next_run, schedule_id);
}

}  // namespace korvessa::db
