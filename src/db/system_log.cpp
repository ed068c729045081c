/*
 * Stores, lists and trims the event history in the system_logs table. Writing builds a complete
 * entry first and then inserts it under the database lock; write_system_log wraps both steps and
 * reports a failure only on standard error. Listing assembles its SQL from the filters that are
 * set, binds the values in the same order, and turns each row into an entry. Pruning compares
 * timestamps as text, which works because they share one UTC format.
 */
#include "db/system_log.hpp"

#include "util/uuid.hpp"

#include <cstdio>

namespace korvessa::db {

SystemLogEntry make_system_log_entry(models::LogCategory category, models::LogSeverity severity,
                                     std::string_view event_type, std::string_view description,
                                     std::optional<std::string> details, const util::Clock& clock) {
    // The values are matched to the members by position. Several are plain strings, so swapping
    // two of them would still compile.
    return SystemLogEntry{util::new_uuid_v4(),     util::now_rfc3339(clock), category,          severity,
                          std::string(event_type), std::string(description), std::move(details)};
}

void write_system_log(Database& db, models::LogCategory category, models::LogSeverity severity,
                      std::string_view event_type, std::string_view description, std::optional<std::string> details,
                      const util::Clock& clock) {
    // The entry is built before the insert takes the lock, so its timestamp does not include time
    // spent waiting for the database.
    auto entry = make_system_log_entry(category, severity, event_type, description, std::move(details), clock);
    if (auto r = insert_system_log(db, entry); !r)
        std::fprintf(stderr, "[Log] Failed to write log entry: %s\n", r.error().message.c_str());
}

Result<void> insert_system_log(Database& db, const SystemLogEntry& e) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(
        "INSERT INTO system_logs (id, timestamp, category, severity, event_type, description, details) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!st) return st.error();
    auto r = st->bind_all(e.id, e.timestamp, json::enum_text(e.category), json::enum_text(e.severity), e.event_type,
                          e.description, e.details);
    if (!r) return r;
    return st->exec();
}

// The cutoff must have the same format as the stored timestamps, as system_log_retention_cutoff
// produces, since the comparison runs character by character. An entry exactly at the cutoff
// stays.
Result<std::uint64_t> prune_system_logs(Database& db, std::string_view cutoff) {
    auto conn = db.lock_connection();
    auto st = conn.prepare("DELETE FROM system_logs WHERE timestamp < ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(cutoff); !r) return r.error();
    if (auto r = st->exec(); !r) return r.error();
    // Read while the connection is still locked, so the count belongs to the DELETE just run.
    return static_cast<std::uint64_t>(conn.changes());
}

Result<void> clear_system_logs(Database& db) {
    auto conn = db.lock_connection();
    return conn.execute_batch("DELETE FROM system_logs;");
}

std::string system_log_retention_cutoff(const util::Clock& clock) {
    // The retention is 90 x 86,400 = 7,776,000 seconds. At 2025-04-01T00:00:00 UTC the cutoff is
    // 2025-01-01T00:00:00 UTC.
    return util::format_rfc3339(clock.now() - kSystemLogRetention);
}

// Zero is accepted for both values. query_system_logs does not call this itself, so its caller has
// to check first.
Result<void> check_log_paging(std::int64_t limit, std::int64_t offset) {
    if (limit < 0) return Error("limit must not be negative (got " + std::to_string(limit) + ")");
    if (offset < 0) return Error("offset must not be negative (got " + std::to_string(offset) + ")");
    return {};
}

Result<SystemLogEntry> log_entry_from_row(const Statement& row) {
    SystemLogEntry e;
    auto id = row.get<std::string>(0);
    if (!id) return id.error();
    auto ts = row.get<std::string>(1);
    if (!ts) return ts.error();
    auto category = row.get<std::string>(2);
    if (!category) return category.error();
    auto severity = row.get<std::string>(3);
    if (!severity) return severity.error();
    auto event = row.get<std::string>(4);
    if (!event) return event.error();
    auto description = row.get<std::string>(5);
    if (!description) return description.error();
    // The one column read as an optional, so an event without details still makes a valid entry.
    auto details = row.get<std::optional<std::string>>(6);
    if (!details) return details.error();
    return SystemLogEntry{std::move(*id),
                          std::move(*ts),
                          models::parse_log_category(*category),
                          models::parse_log_severity(*severity),
                          std::move(*event),
                          std::move(*description),
                          std::move(*details)};
}

Result<std::vector<SystemLogEntry>> query_system_logs(Database& db, const LogQuery& q) {
    // The always-true condition lets each filter be appended with AND, whether or not another came
    // before it.
    std::string sql =
        "SELECT id, timestamp, category, severity, event_type, description, details FROM system_logs WHERE 1=1";
    if (q.category) sql += " AND category = ?";
    if (q.severity) sql += " AND severity = ?";
    // The parentheses matter because AND binds tighter than OR: without them a match on event_type
    // would bring in rows of other categories and severities.
    if (q.search) sql += " AND (description LIKE ? OR event_type LIKE ?)";
    sql += " ORDER BY timestamp DESC LIMIT ? OFFSET ?";

    auto conn = db.read_connection();
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    // Counts the placeholders in the order they were appended above. With severity and search set,
    // severity is 1, the pattern 2 and 3, the limit 4 and the offset 5.
    int i = 0;
    Result<void> r;
    // Testing r before each bind keeps the first error from being overwritten by a later success.
    if (q.category && r) r = st->bind(++i, *q.category);
    if (q.severity && r) r = st->bind(++i, *q.severity);
    if (q.search && r) {
        const std::string pattern = "%" + *q.search + "%";
        r = st->bind(++i, pattern);
        if (r) r = st->bind(++i, pattern);
    }
    if (r) r = st->bind(++i, q.limit);
    if (r) r = st->bind(++i, q.offset);
    if (!r) return r.error();

    std::vector<SystemLogEntry> out;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        auto e = log_entry_from_row(*st);
        // One unreadable row fails the whole listing; the entries gathered so far are dropped.
        if (!e) return e.error();
        out.push_back(std::move(*e));
    }
    return out;
}

// The keys and their order come from the RecordInfo specialisation for SystemLogEntry, so a new
// member is not written until it is listed there.
std::string serialize_system_logs(const std::vector<SystemLogEntry>& entries) { return json::to_json(entries); }

}  // namespace korvessa::db
