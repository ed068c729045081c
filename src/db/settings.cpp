/*
 * Maps the single settings row to and from models::AppSettings, and looks after the few columns
 * that have their own access path. Loading runs one fixed SELECT whose column positions
 * settings_from_row knows by number, so the two must change together. Reads go through a small
 * reader that keeps the first error, while writes bind their values by parameter number. The token
 * and the close action can also be stored alone. The old login columns are meant to be read, then
 * cleared, then scrubbed from disk, in that order.
 */
#include "db/settings.hpp"

#include "json/codec.hpp"

namespace korvessa::db {

namespace {

// settings_from_row addresses these columns by position, counted from 0, so a new column belongs
// at the end. One put in the middle would shift every later index: close_action is column 12, for
// example, and week_start column 27.
constexpr const char* kSelectSettings =
    "SELECT chrome_path, download_path, default_grid_size, default_grid_spacing, min_delay_ms, max_delay_ms, "
    "concurrency, map_theme, auto_export_image, ignore_sponsored, default_grid_shape, mcp_token, close_action, "
    "dataforseo_enabled, dataforseo_mode, keep_last_scans_per_keyword, map_logo_mode, white_label_logo, "
    "report_contact_name, report_contact_phone, report_contact_url, dataforseo_monthly_cap_usd, "
    "notify_scan_finished, missed_schedule_action, date_format, time_format, distance_unit, week_start "
    "FROM settings WHERE id = 1";

// A flag column: an INTEGER is true when not 0; anything else the fallback.
bool flag(const Statement& row, int col, bool fallback) {
    // The type is tested before the value is fetched, so a NULL or a text in a flag column gives
    // the fallback and cannot fail the load.
    if (row.column_type(col) != ColumnType::Integer) return fallback;
    return *row.get<std::int64_t>(col) != 0;
}

// Reads one column; absent (NULL) becomes `fallback`.
struct Reader {
    // Held by reference: the statement must stay on its current row for as long as the reader is
    // in use.
    const Statement& row;
    // Holds the first failure of the chain; later reads leave it untouched.
    Result<void> status;

    template <class T>
    Reader& req(int col, T& out) {
        // After a failure every further read is skipped, so a long chain needs just one check at
        // its end.
        if (!status) return *this;
        auto v = row.get<T>(col);
        if (!v) status = v.error();
        else out = std::move(*v);
        return *this;
    }
    template <class T>
    Reader& opt(int col, std::optional<T>& out) {
        // Hands the whole optional to req as its value type, which lets a NULL arrive as an empty
        // optional instead of an error.
        return req(col, out);
    }
    Reader& text_or(int col, std::string& out, const char* fallback) {
        std::optional<std::string> v;
        opt(col, v);
        // Only NULL takes the fallback; an empty text stored in the column is kept as it is.
        if (status) out = v ? std::move(*v) : std::string(fallback);
        return *this;
    }
    Reader& delay(int col, std::uint64_t& out) {
        std::int64_t v = 0;
        req(col, v);
        // A stored -1 becomes 18446744073709551615 here, and the cast in save_settings turns it
        // back into -1, so the whole unsigned range survives a round trip.
        if (status) out = static_cast<std::uint64_t>(v);  // stored as the int64 with the same bits
        return *this;
    }
};

// Moves the write-ahead log into the database file and cuts the log to zero length. SQLite reports
// a blocked checkpoint as a non-zero first result column, not as a failed statement, so that value
// has to be tested or a blocked run would pass for success.
Result<void> checkpoint_truncate(LockedConnection& conn) {
    auto st = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st) return st.error();
    auto busy = st->query_single<std::int64_t>();
    if (!busy) return busy.error();
    if (*busy != 0) return Error("the write-ahead log could not be checkpointed: the database is busy");
    return {};
}

}  // namespace

Result<models::AppSettings> settings_from_row(const Statement& row) {
    models::AppSettings s;
    Reader rd{row, {}};
    // The two enumeration texts are read first, then the rest in column order.
    std::optional<std::string> shape, close, missed;
    // The read order decides which error is returned when several columns are unreadable: a bad
    // column 10 is reported ahead of a bad column 2.
    rd.opt(10, shape).opt(12, close);
    rd.opt(0, s.chrome_path)
        .opt(1, s.download_path)
        .req(2, s.default_grid_size)
        .req(3, s.default_grid_spacing)
        .delay(4, s.min_delay_ms)
        .delay(5, s.max_delay_ms)
        .req(6, s.concurrency)
        .text_or(7, s.map_theme, "light")
        .opt(11, s.mcp_token)
        .req(14, s.dataforseo_mode)
        .req(15, s.keep_last_scans_per_keyword)
        .text_or(16, s.map_logo_mode, "default")
        .opt(17, s.white_label_logo)
        .opt(18, s.report_contact_name)
        .opt(19, s.report_contact_phone)
        .opt(20, s.report_contact_url)
        .opt(21, s.dataforseo_monthly_cap_usd)
        .opt(23, missed)
        .text_or(24, s.date_format, "system")
        .text_or(25, s.time_format, "system")
        .text_or(26, s.distance_unit, "metric")
        .text_or(27, s.week_start, "sunday");
    // Everything below relies on values that were read successfully; from here on nothing returns
    // an error.
    if (!rd.status) return rd.status.error();

    s.default_grid_shape = models::parse_grid_shape_stored(shape.value_or(""));
    // A text that names no known action ends as ask, so one odd value does not keep the other
    // settings from loading.
    s.close_action = json::enum_from_text<models::CloseAction>(close.value_or("")).value_or(models::CloseAction::ask);
    s.missed_schedule_action = json::enum_from_text<models::MissedScheduleAction>(missed.value_or(""))
                                   .value_or(models::MissedScheduleAction::ask);
    s.auto_export_image = flag(row, 8, false);
    s.ignore_sponsored = flag(row, 9, false);
    s.dataforseo_enabled = flag(row, 13, false);
    // The only flag that defaults to on: a NULL here means notifications are shown.
    s.notify_scan_finished = flag(row, 22, true);
    return s;
}

Result<models::AppSettings> load_settings(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kSelectSettings);
    if (!st) return st.error();
    auto row = st->step();
    if (!row) return row.error();
    // step has two outcomes to tell apart: an error, and a clean false when row 1 does not exist.
    if (!*row) return Error(kNoRowsMessage);
    return settings_from_row(*st);
}

Result<void> save_settings(Database& db, const models::AppSettings& s) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(
        "UPDATE settings SET chrome_path = ?1, download_path = ?2, default_grid_size = ?3, "
        "default_grid_spacing = ?4, min_delay_ms = ?5, max_delay_ms = ?6, concurrency = ?7, map_theme = ?8, "
        "auto_export_image = ?9, ignore_sponsored = ?10, default_grid_shape = ?11, close_action = ?12, "
        "dataforseo_enabled = ?13, dataforseo_mode = ?14, keep_last_scans_per_keyword = ?15, "
        "map_logo_mode = ?16, white_label_logo = ?17, report_contact_name = ?18, report_contact_phone = ?19, "
        "report_contact_url = ?20, dataforseo_monthly_cap_usd = ?21, notify_scan_finished = ?22, "
        "missed_schedule_action = ?23, date_format = ?24, time_format = ?25, distance_unit = ?26, "
        "week_start = ?27 WHERE id = 1");
    if (!st) return st.error();
    // Values are bound by position and must follow the ?n numbers, which are not uniformly the
    // SELECT's indexes plus one. Up to default_grid_shape ?n is column n-1 (?11 is column 10);
    // because mcp_token is left out, ?n is column n from close_action on (?12 is column 12).
    auto r = st->bind_all(
        s.chrome_path, s.download_path, s.default_grid_size, s.default_grid_spacing,
        static_cast<std::int64_t>(s.min_delay_ms), static_cast<std::int64_t>(s.max_delay_ms), s.concurrency,
        s.map_theme, s.auto_export_image, s.ignore_sponsored, json::enum_text(s.default_grid_shape),
        json::enum_text(s.close_action), s.dataforseo_enabled, s.dataforseo_mode, s.keep_last_scans_per_keyword,
        s.map_logo_mode, s.white_label_logo, s.report_contact_name, s.report_contact_phone, s.report_contact_url,
        s.dataforseo_monthly_cap_usd, s.notify_scan_finished, json::enum_text(s.missed_schedule_action),
        s.date_format, s.time_format, s.distance_unit, s.week_start);
    if (!r) return r;
    return st->exec();
}

Result<std::optional<std::string>> get_mcp_token(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare("SELECT mcp_token FROM settings WHERE id = 1");
    if (!st) return st.error();
    // The outer result carries a failed read; the inner optional is empty when the row is there
    // but its token is NULL.
    return st->query_single<std::optional<std::string>>();
}

Result<void> set_mcp_token(Database& db, std::string_view token) {
    auto conn = db.lock_connection();
    auto st = conn.prepare("UPDATE settings SET mcp_token = ?1 WHERE id = 1");
    if (!st) return st.error();
    if (auto r = st->bind_all(token); !r) return r;
    return st->exec();
}

// Touches one column, so the caller needs no full settings record and cannot overwrite other
// fields with older values.
Result<void> set_close_action_setting(Database& db, models::CloseAction action) {
    auto conn = db.lock_connection();
    auto st = conn.prepare("UPDATE settings SET close_action = ?1 WHERE id = 1");
    if (!st) return st.error();
    if (auto r = st->bind_all(json::enum_text(action)); !r) return r;
    return st->exec();
}

Result<LegacyDataForSeoColumns> read_legacy_dataforseo_columns(Database& db) {
    auto conn = db.lock_connection();
    auto st = conn.prepare("SELECT dataforseo_login, dataforseo_password FROM settings WHERE id = 1");
    if (!st) return st.error();
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return Error(kNoRowsMessage);
    // Each column may be NULL independently of the other, so a login without a password is still
    // returned.
    auto login = st->get<std::optional<std::string>>(0);
    if (!login) return login.error();
    auto password = st->get<std::optional<std::string>>(1);
    if (!password) return password.error();
    return LegacyDataForSeoColumns{std::move(*login), std::move(*password)};
}

// Setting the columns to NULL changes only the live row. Old bytes can remain in unused parts of
// the file or in the write-ahead log until scrub_database_file has run.
Result<void> clear_legacy_dataforseo_columns(Database& db) {
    auto conn = db.lock_connection();
    return conn.execute_batch("UPDATE settings SET dataforseo_login = NULL, dataforseo_password = NULL WHERE id = 1");
}

// One lock spans all three steps, and the first failure ends the run. If the last checkpoint is
// busy, the caller gets an error although the file has already been rebuilt. SQLite refuses VACUUM
// inside an open transaction, so none may be active on this connection.
Result<void> scrub_database_file(Database& db) {
    auto conn = db.lock_connection();
    if (auto r = checkpoint_truncate(conn); !r) return r;
    if (auto r = conn.execute_batch("VACUUM"); !r) return r;
    return checkpoint_truncate(conn);
}

}  // namespace korvessa::db
