#pragma once
// The system log: the user-visible history of events, newest first.
#include "db/database.hpp"
#include "json/codec.hpp"
#include "models/enums.hpp"
#include "util/time.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::db {

struct SystemLogEntry {
    std::string id;
    std::string timestamp;  // RFC 3339 UTC, "+00:00"
    models::LogCategory category = models::LogCategory::system;
    models::LogSeverity severity = models::LogSeverity::info;
    std::string event_type;
    std::string description;
    std::optional<std::string> details;  // a JSON document as text
    friend bool operator==(const SystemLogEntry&, const SystemLogEntry&) = default;
};

// A new entry: random v4 id, timestamp now.
SystemLogEntry make_system_log_entry(models::LogCategory category, models::LogSeverity severity,
                                     std::string_view event_type, std::string_view description,
                                     std::optional<std::string> details,
                                     const util::Clock& clock = util::SystemClock::instance());

// Records one event (details: a JSON document as text, e.g. json::dump(value)).
// Never fails its caller: a failed insert is printed to
// standard error as "[Log] Failed to write log entry: {}".
void write_system_log(Database& db, models::LogCategory category, models::LogSeverity severity,
                      std::string_view event_type, std::string_view description,
                      std::optional<std::string> details = std::nullopt,
                      const util::Clock& clock = util::SystemClock::instance());

Result<void> insert_system_log(Database& db, const SystemLogEntry& entry);
// Deletes entries strictly older than the cutoff (text comparison). Returns the count.
Result<std::uint64_t> prune_system_logs(Database& db, std::string_view cutoff);
Result<void> clear_system_logs(Database& db);

// Entries are kept for 90 days: the prune cutoff for "now" (sub-seconds kept).
inline constexpr std::chrono::seconds kSystemLogRetention{7'776'000};
std::string system_log_retention_cutoff(const util::Clock& clock = util::SystemClock::instance());

// A listing: exact category and severity, a LIKE search ("%search%", its own
// '%' and '_' act as wildcards) on description or event type, newest first.
struct LogQuery {
    std::optional<std::string> category{};
    std::optional<std::string> severity{};
    std::optional<std::string> search{};
    std::int64_t limit = 100;
    std::int64_t offset = 0;
};
Result<std::vector<SystemLogEntry>> query_system_logs(Database& db, const LogQuery& query);

// Refuses a negative limit or offset (SQLite would read them as "no limit" and 0).
Result<void> check_log_paging(std::int64_t limit, std::int64_t offset);

// Reads id, timestamp, category, severity, event_type, description, details.
// Unknown category texts read as system, unknown severities as info.
Result<SystemLogEntry> log_entry_from_row(const Statement& row);

// The JSON array of entries: details as a JSON string or null.
std::string serialize_system_logs(const std::vector<SystemLogEntry>& entries);

}  // namespace korvessa::db

namespace korvessa::json {
template <>
struct RecordInfo<db::SystemLogEntry> {
    using T = db::SystemLogEntry;
    static constexpr std::string_view name = "SystemLogEntry";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("timestamp", &T::timestamp), field("category", &T::category),
        field("severity", &T::severity), field("event_type", &T::event_type),
        field("description", &T::description), field("details", &T::details));
};
}  // namespace korvessa::json
