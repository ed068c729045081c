/*
 * Stores and reads rows of `reports` in SQLite. Functions that take a LockedConnection work on a
 * lock their caller holds, while those that take a Database get a connection themselves and mostly
 * hand it to the first kind. Full records and list rows each have one reader that fills a struct
 * column by column and stops at the first failure. Status changes are single UPDATE statements
 * whose WHERE names the status they expect, so a report must be started before it can be
 * completed. Failures travel back through Result, and a row that is not there is an ordinary empty
 * or false answer.
 */
#include "db/reports.hpp"

#include "models/report_score.hpp"
#include "models/report_text.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

#include <limits>

namespace korvessa::db {

namespace {

// This is the whole statement, not just a column list. record_from_row reads by position, 0 for id
// up to 12 for kind, so a column put in the middle shifts the numbers there.
constexpr const char* kReportColumns =
    "SELECT id, project_id, scan_id, place_id, business_name, status, sections_json, score_json, score_version, "
    "error, created_at, updated_at, kind FROM reports WHERE id = ?1";

// Moves the value into `out` only after a successful read, so a failed column leaves `out` as it
// was. Returning Result<void> lets the row readers chain columns with &&, and the type of `out`
// decides how the column is read.
template <class T>
Result<void> read_into(const Statement& row, int col, T& out) {
    auto v = row.get<T>(col);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

// Reads through a signed 64-bit value so that the range can be checked before narrowing. NULL
// clears `out` and is not an error.
Result<void> read_u32(const Statement& row, int col, std::optional<std::uint32_t>& out) {
    std::optional<std::int64_t> v;
    if (auto r = read_into(row, col, v); !r) return r;
    if (!v) {
        out.reset();
        return {};
    }
    // Without this check the cast would wrap silently: 4294967296 would become 0 and -1 would
    // become 4294967295. The largest value that passes is 4294967295.
    if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
        return Error("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col));
    out = static_cast<std::uint32_t>(*v);
    return {};
}

Result<models::ReportRecord> record_from_row(const Statement& row) {
    models::ReportRecord rec;
    std::string status;
    std::string kind;
    // Each link of the chain assigns `r` and then tests it, so reading stops at the first column
    // that fails and `r` keeps exactly that error.
    Result<void> r;
    (r = read_into(row, 0, rec.id)) && (r = read_into(row, 1, rec.project_id)) &&
        (r = read_into(row, 2, rec.scan_id)) && (r = read_into(row, 3, rec.place_id)) &&
        (r = read_into(row, 4, rec.business_name)) && (r = read_into(row, 5, status)) &&
        (r = read_into(row, 6, rec.sections_json)) && (r = read_into(row, 7, rec.score_json)) &&
        (r = read_u32(row, 8, rec.score_version)) && (r = read_into(row, 9, rec.error)) &&
        (r = read_into(row, 10, rec.created_at)) && (r = read_into(row, 11, rec.updated_at)) &&
        (r = read_into(row, 12, kind));
    if (!r) return r.error();
    // Status and kind are stored as text and are turned into enums only once all columns have been
    // read.
    rec.status = models::parse_report_status(status);
    rec.kind = models::parse_report_kind(kind);
    return rec;
}

// One guarded UPDATE; true when a row changed.
template <class... Ts>
Result<bool> run_move(Database& db, const char* sql, const Ts&... values) {
    // The connection stays held from the UPDATE to the row count below, so no other user of the
    // lock can run a statement in between and change that count.
    auto conn = db.lock_connection();
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    if (auto r = st->bind_all(values...); !r) return r.error();
    if (auto r = st->exec(); !r) return r.error();
    // Zero rows means that the id is unknown or that the status was not the expected one; the
    // caller cannot tell these two apart from the `false`.
    return conn.changes() > 0;
}

// Steps the statement to its end. One row that cannot be read fails the whole list, and the rows
// gathered before it are dropped.
Result<std::vector<models::ReportListRow>> read_list(Statement& st) {
    std::vector<models::ReportListRow> out;
    for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        auto v = report_list_row_from_row(st);
        if (!v) return v.error();
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace

Result<std::optional<models::ReportRecord>> load_report_row(LockedConnection& conn, std::string_view report_id) {
    auto st = conn.prepare(kReportColumns);
    if (!st) return st.error();
    if (auto r = st->bind_all(report_id); !r) return r.error();
    auto row = st->step();
    if (!row) return row.error();
    // No row is a success with an empty value; errors are kept for statements or columns that
    // failed.
    if (!*row) return std::optional<models::ReportRecord>{};
    auto rec = record_from_row(*st);
    if (!rec) return rec.error();
    return std::optional<models::ReportRecord>{std::move(*rec)};
}

Result<void> store_report_sections(LockedConnection& conn, std::string_view report_id, std::string_view sections_json,
                                   std::string_view score_json, std::uint32_t score_version,
                                   const util::Clock& clock) {
    // Status and error stay untouched here, which sets this apart from complete_report: that one
    // moves a collecting report, this one rewrites a report that is already complete.
    auto st = conn.prepare(
        "UPDATE reports SET sections_json = ?2, score_json = ?3, score_version = ?4, updated_at = ?5 WHERE id = ?1 "
        "AND status = 'complete'");
    if (!st) return st.error();
    // The order of the values must follow ?1 to ?5. The version is widened to a signed 64-bit
    // integer, the integer type of SQLite, and read_u32 narrows it again on the way back.
    auto r = st->bind_all(report_id, models::clean_utf8(std::string(sections_json)),
                          models::clean_utf8(std::string(score_json)), static_cast<std::int64_t>(score_version),
                          util::now_rfc3339(clock));
    if (!r) return r.error();
    return st->exec();
}

Result<std::optional<ReportExtrasRow>> load_report_extras_row(LockedConnection& conn, std::string_view report_id) {
    // Status and extras come from one SELECT, so they describe the same state of the row and the
    // caller can judge the text by the status that goes with it.
    auto st = conn.prepare("SELECT status, extra_json FROM reports WHERE id = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(report_id); !r) return r.error();
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<ReportExtrasRow>{};
    std::string status;
    std::optional<std::string> extra;
    if (auto r = read_into(*st, 0, status); !r) return r.error();
    if (auto r = read_into(*st, 1, extra); !r) return r.error();
    // A NULL column becomes an empty text here, which leaves the empty optional free to mean only
    // that the report does not exist.
    return std::optional<ReportExtrasRow>{
        ReportExtrasRow{models::parse_report_status(status), extra.value_or(std::string())}};
}

Result<void> store_report_extra_json(LockedConnection& conn, std::string_view report_id, std::string_view extra_json,
                                     const util::Clock& clock) {
    // Sets only the extras and the time. When the guard matches no row, the call still succeeds
    // and nothing is written.
    auto st = conn.prepare(
        "UPDATE reports SET extra_json = ?2, updated_at = ?3 WHERE id = ?1 AND status = 'complete'");
    if (!st) return st.error();
    auto r = st->bind_all(report_id, models::clean_utf8(std::string(extra_json)), util::now_rfc3339(clock));
    if (!r) return r.error();
    return st->exec();
}

Result<models::ReportRecord> insert_report_row(LockedConnection& conn, std::string_view project_id,
                                               std::string_view scan_id, std::string_view place_id,
                                               std::string_view business_name, models::ReportKind kind,
                                               const util::Clock& clock) {
    // The record is filled first and the statement is bound from it, so what is returned matches
    // what was sent to the table without reading the row back.
    models::ReportRecord rec;
    rec.id = util::new_uuid_v4();
    rec.kind = kind;
    // Cleaned before binding, not while binding, so that the returned record carries the cleaned
    // texts too.
    rec.project_id = models::clean_utf8(std::string(project_id));
    rec.scan_id = models::clean_utf8(std::string(scan_id));
    rec.place_id = models::clean_utf8(std::string(place_id));
    rec.business_name = models::clean_utf8(std::string(business_name));
    rec.status = models::ReportStatus::queued;
    rec.created_at = util::now_rfc3339(clock);
    // Copied instead of asking the clock again, since a second reading could differ from the
    // first.
    rec.updated_at = rec.created_at;

    // Sections, score, score version and error are not named, so the new row gets the table's
    // defaults for them.
    auto st = conn.prepare(
        "INSERT INTO reports (id, project_id, scan_id, place_id, business_name, status, created_at, updated_at, "
        "kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return st.error();
    auto r = st->bind_all(rec.id, rec.project_id, rec.scan_id, rec.place_id, rec.business_name,
                          models::report_status_str(rec.status), rec.created_at, rec.updated_at,
                          models::to_string(rec.kind));
    if (!r) return r.error();
    if (auto e = st->exec(); !e) return e.error();
    return rec;
}

// `first` is the position of the report id, so the same reader works when other columns stand in
// front: with first = 3, id is read from column 3 and kind from column 14. The offsets follow the
// column order of kReportListSelect.
Result<models::ReportListRow> report_list_row_from_row(const Statement& row, int first) {
    models::ReportListRow out;
    std::string status;
    std::string kind;
    std::optional<std::string> score_json;
    Result<void> r;
    (r = read_into(row, first + 0, out.id)) && (r = read_into(row, first + 1, out.project_id)) &&
        (r = read_into(row, first + 2, out.project_name)) && (r = read_into(row, first + 3, out.scan_id)) &&
        (r = read_into(row, first + 4, out.place_id)) && (r = read_into(row, first + 5, out.business_name)) &&
        (r = read_into(row, first + 6, status)) && (r = read_into(row, first + 7, score_json)) &&
        (r = read_into(row, first + 8, out.created_at)) && (r = read_into(row, first + 9, out.updated_at)) &&
        (r = read_into(row, first + 10, out.error)) && (r = read_into(row, first + 11, kind));
    if (!r) return r.error();
    out.status = models::parse_report_status(status);
    out.kind = models::parse_report_kind(kind);
    // Only the overall number is taken out of the score text; the rest of the parsed score is
    // dropped, as a list row does not carry it.
    if (score_json) {
        if (auto score = models::parse_report_score(*score_json)) out.overall_score = score->overall;
    }
    return out;
}

Result<std::optional<models::ReportRecord>> get_report(Database& db, std::string_view report_id) {
    // A read connection is enough here, as nothing is written; the lookup itself is shared with
    // callers that already hold a connection.
    auto conn = db.read_connection();
    return load_report_row(conn, report_id);
}

Result<std::vector<models::ReportListRow>> list_reports(Database& db, std::optional<std::string_view> project_id) {
    auto conn = db.read_connection();
    std::string sql = kReportListSelect;
    // The limit stands in the SQL text itself, so a change to kReportListLimit has to be made in
    // both of these texts as well.
    sql += project_id ? " WHERE r.project_id = ?1 ORDER BY r.created_at DESC LIMIT 200"
                      : " ORDER BY r.created_at DESC LIMIT 200";
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    // Only the filtered text contains ?1. SQLite reports a range error for a parameter that the
    // statement does not have, so nothing is bound for the full list.
    if (project_id) {
        if (auto r = st->bind_all(*project_id); !r) return r.error();
    }
    return read_list(*st);
}

Result<models::ReportRecord> create_report(Database& db, std::string_view project_id, std::string_view scan_id,
                                           std::string_view place_id, std::string_view business_name,
                                           models::ReportKind kind, const util::Clock& clock) {
    // Makes no search for an earlier report: two calls with the same arguments give two rows with
    // different ids.
    auto conn = db.lock_connection();
    return insert_report_row(conn, project_id, scan_id, place_id, business_name, kind, clock);
}

Result<ProspectReportOutcome> find_or_create_prospect_report(Database& db, std::string_view project_id,
                                                             std::string_view scan_id, std::string_view place_id,
                                                             std::string_view business_name,
                                                             const util::Clock& clock) {
    // The trimmed text serves both the search and the insert. A call with "abc " therefore stores
    // "abc", and a later call with "abc" finds that row.
    const std::string place = util::trim_unicode(place_id);
    auto conn = db.lock_connection();
    {
        // Same project too: a report of another project's scan is never handed over.
        auto st = conn.prepare(std::string(kReportListSelect) +
                               " WHERE r.scan_id = ?1 AND r.place_id = ?2 AND r.project_id = ?3 AND "
                               "r.kind = 'prospect' AND r.status != 'failed' ORDER BY r.created_at DESC LIMIT 1");
        if (!st) return st.error();
        if (auto r = st->bind_all(scan_id, place, project_id); !r) return r.error();
        // One step is enough, since the query sorts newest first and ends at one row.
        auto row = st->step();
        if (!row) return row.error();
        if (*row) {
            auto found = report_list_row_from_row(*st);
            if (!found) return found.error();
            return ProspectReportOutcome{ReusedReport{std::move(*found)}};
        }
    }
    // Reached when there is no match or when each match has failed, so a failed report does not
    // stand in the way of a new try. The search statement has ended with its block, while the lock
    // taken above is still held.
    auto created = insert_report_row(conn, project_id, scan_id, place, business_name, models::ReportKind::prospect,
                                     clock);
    if (!created) return created.error();
    return ProspectReportOutcome{CreatedReport{std::move(*created)}};
}

// Of two callers that try to start the same report, one gets true and the other false, because the
// first UPDATE takes the row out of queued. Collect only after a true.
Result<bool> start_report_collection(Database& db, std::string_view report_id, const util::Clock& clock) {
    return run_move(db,
                    "UPDATE reports SET status = 'collecting', updated_at = ?2 WHERE id = ?1 AND status = 'queued'",
                    report_id, util::now_rfc3339(clock));
}

// Stores the result and the new status in one statement, so no reader sees a complete report
// without its sections. A report that is still queued or has already failed gives false, and the
// texts passed in are not stored.
Result<bool> complete_report(Database& db, std::string_view report_id, std::string_view sections_json,
                             std::string_view score_json, std::uint32_t score_version, const util::Clock& clock) {
    return run_move(db,
                    "UPDATE reports SET status = 'complete', sections_json = ?2, score_json = ?3, score_version = ?4, "
                    "error = NULL, updated_at = ?5 WHERE id = ?1 AND status = 'collecting'",
                    report_id, models::clean_utf8(std::string(sections_json)),
                    models::clean_utf8(std::string(score_json)), static_cast<std::int64_t>(score_version),
                    util::now_rfc3339(clock));
}

// Leaves sections and score as they are. A queued report cannot be failed this way, since the
// guard asks for collecting.
Result<bool> fail_report(Database& db, std::string_view report_id, std::string_view error,
                         const util::Clock& clock) {
    return run_move(db,
                    "UPDATE reports SET status = 'failed', error = ?2, updated_at = ?3 WHERE id = ?1 AND "
                    "status = 'collecting'",
                    report_id, models::clean_utf8(std::string(error)), util::now_rfc3339(clock));
}

Result<std::int64_t> fail_interrupted_reports(Database& db, const util::Clock& clock) {
    auto conn = db.lock_connection();
    // Selects by status alone, so a report that is being collected at this moment would be failed
    // as well; run it before any collection starts. Here ?1 is the time and ?2 the error, unlike
    // the other updates, where ?1 is the id.
    auto st = conn.prepare(
        "UPDATE reports SET status = 'failed', error = ?2, updated_at = ?1 WHERE status IN ('queued','collecting')");
    if (!st) return st.error();
    if (auto r = st->bind_all(util::now_rfc3339(clock), models::kReportInterruptedError); !r) return r.error();
    if (auto r = st->exec(); !r) return r.error();
    return conn.changes();
}

Result<std::optional<models::ReportRecord>> delete_report(Database& db, std::string_view report_id) {
    auto conn = db.lock_connection();
    // The row has to be read before the DELETE, under the same lock, because its contents are the
    // return value. If it cannot be read, the call ends with the error and the row stays.
    auto before = load_report_row(conn, report_id);
    if (!before) return before.error();
    auto st = conn.prepare("DELETE FROM reports WHERE id = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(report_id); !r) return r.error();
    if (auto r = st->exec(); !r) return r.error();
    if (conn.changes() == 0) return std::optional<models::ReportRecord>{};
    return std::move(*before);
}

Result<std::optional<std::string>> load_report_extra_json(Database& db, std::string_view report_id) {
    auto conn = db.read_connection();
    auto st = conn.prepare("SELECT extra_json FROM reports WHERE id = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(report_id); !r) return r.error();
    // Two layers of optional: the outer one says whether a row was found, the inner one whether
    // its column holds a text. A report with NULL extras thus gives an empty text, an unknown id
    // gives no value.
    auto v = st->query_optional<std::optional<std::string>>();
    if (!v) return v.error();
    if (!*v) return std::optional<std::string>{};
    return std::optional<std::string>{(*v)->value_or(std::string())};
}

}  // namespace korvessa::db
