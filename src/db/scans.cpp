/*
 * Stores and reads scans and their grid points, the rows of scans and scan_results. The row
 * readers take columns by position, so a SELECT's column list and its reader must keep the same
 * order. Changes made of one plain UPDATE go through run_change, while the batch insert and the
 * cascade delete each hold one transaction from start to commit. A scan's status moves from
 * pending or running to a final one by conditional UPDATEs, so a late caller cannot overwrite a
 * finished scan. The two deletes drop the memo values of the scans they removed, and only after
 * the delete itself is done.
 */
#include "db/scans.hpp"

#include "db/scan_memo.hpp"
#include "models/top_results_reader.hpp"
#include "util/text.hpp"

#include <sqlite3.h>

#include "json/codec.hpp"

namespace korvessa::db {

namespace {

// Leaves `out` as it was when the column does not read, and hands back the error so that calls can
// be chained with &&.
template <class T>
Result<void> read_into(const Statement& row, int col, T& out) {
    auto v = row.get<T>(col);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

// The reader is given the statement standing on its current row. The first row that fails ends the
// read with its error, so a caller gets the full list or none of it.
template <class Row, class Reader>
Result<std::vector<Row>> read_all(Statement& st, Reader&& reader) {
    std::vector<Row> out;
    for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        auto v = reader(st);
        if (!v) return v.error();
        out.push_back(std::move(*v));
    }
    return out;
}

// One UPDATE/DELETE with bound values; returns the number of rows changed.
template <class... Ts>
Result<std::int64_t> run_change(Database& db, const char* sql, const Ts&... values) {
    // Held until the count has been read, so that the count is that of this statement.
    auto conn = db.lock_connection();
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    if (auto r = st->bind_all(values...); !r) return r.error();
    if (auto r = st->exec(); !r) return r.error();
    return conn.changes();
}

}  // namespace

// Reads nine columns starting at `first`, so a query may put others before or after them. The &&
// chain stops at the first column that fails, and `r` then holds that column's error.
Result<models::Scan> scan_from_row(const Statement& row, int first) {
    models::Scan s;
    std::string status;
    Result<void> r;
    (r = read_into(row, first + 0, s.id)) && (r = read_into(row, first + 1, s.project_id)) &&
        (r = read_into(row, first + 2, s.keyword)) && (r = read_into(row, first + 3, status)) &&
        (r = read_into(row, first + 4, s.total_points)) && (r = read_into(row, first + 5, s.completed_points)) &&
        (r = read_into(row, first + 6, s.grid_spacing_meters)) && (r = read_into(row, first + 7, s.started_at)) &&
        (r = read_into(row, first + 8, s.completed_at));
    if (!r) return r.error();
    s.status = models::parse_scan_status(status);
    return s;
}

// Takes ten columns from `first` on, in the order of kScanResultColumns. The list of top results
// is stored as text in the seventh and parsed only once all columns have read.
Result<models::ScanResult> scan_result_from_row(const Statement& row, int first) {
    models::ScanResult res;
    std::string top;
    Result<void> r;
    (r = read_into(row, first + 0, res.id)) && (r = read_into(row, first + 1, res.scan_id)) &&
        (r = read_into(row, first + 2, res.latitude)) && (r = read_into(row, first + 3, res.longitude)) &&
        (r = read_into(row, first + 4, res.rank)) && (r = read_into(row, first + 5, res.found)) &&
        (r = read_into(row, first + 6, top)) && (r = read_into(row, first + 7, res.error)) &&
        (r = read_into(row, first + 8, res.scanned_at)) && (r = read_into(row, first + 9, res.is_center));
    if (!r) return r.error();
    res.top_results = models::parse_top_results(top);
    return res;
}

// A completion time in the stored form (UTC, "+00:00"), so that the history
// reads it in its index's order; a text that does not read is kept as given.
static std::optional<std::string> stored_completion_time(const std::optional<std::string>& at) {
    // "2024-05-01T12:00:00+02:00" is stored as "2024-05-01T10:00:00+00:00", while a missing time
    // stays missing.
    if (!at) return at;
    auto instant = util::parse_rfc3339(util::trim_unicode(*at));
    if (!instant) return at;
    return util::format_rfc3339(*instant);
}

Result<void> insert_scan(Database& db, const models::Scan& s) {
    auto conn = db.lock_connection();
    // The cost and the failure reason are not among these columns; set_scan_cost and
    // set_scan_failure_reason write them later.
    auto st = conn.prepare(
        "INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, grid_spacing_meters, "
        "started_at, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return st.error();
    auto r = st->bind_all(s.id, s.project_id, s.keyword, models::scan_status_to_string(s.status), s.total_points,
                          s.completed_points, s.grid_spacing_meters, s.started_at,
                          stored_completion_time(s.completed_at));
    if (!r) return r;
    return st->exec();
}

namespace {

// The placeholders follow the order of bind_all in bind_and_run_result, so a new column has to be
// added in both places.
constexpr const char* kInsertResult =
    "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, top_results, error, scanned_at, "
    "is_center) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

Result<void> bind_and_run_result(Statement& st, const models::ScanResult& res) {
    const std::string top = models::serialize_top_results(res.top_results);
    auto r = st.bind_all(res.id, res.scan_id, res.latitude, res.longitude, res.rank, res.found, top, res.error,
                         res.scanned_at, res.is_center);
    if (!r) return r;
    r = st.exec();
    // Reset after a failure too, so the same prepared statement can take the next row. The outcome
    // is already held in `r`.
    st.reset();
    return r;
}

}  // namespace

Result<void> insert_scan_result(Database& db, const models::ScanResult& res) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(kInsertResult);
    if (!st) return st.error();
    return bind_and_run_result(*st, res);
}

// One transaction and one prepared statement serve all the rows. The first row that fails returns
// before the commit, so the points are committed together or not at all.
Result<void> insert_scan_results(Database& db, std::span<const models::ScanResult> results) {
    auto conn = db.lock_connection();
    auto tx = conn.begin();
    if (!tx) return tx.error();
    {
        // The inner block ends the statement's life before the commit.
        auto st = conn.prepare(kInsertResult);
        if (!st) return st.error();
        for (const auto& res : results) {
            if (auto r = bind_and_run_result(*st, res); !r) return r;
        }
    }
    return tx->commit();
}

// Progress only goes up: with 12 stored, a late report of 9 leaves 12, and a stored NULL counts as
// 0. A scan that is no longer running is left alone, and that is still a success.
Result<void> raise_running_scan_progress(Database& db, std::string_view scan_id, std::int32_t completed) {
    auto r = run_change(db,
                        "UPDATE scans SET completed_points = MAX(COALESCE(completed_points, 0), ?2) "
                        "WHERE id = ?1 AND status = 'running'",
                        scan_id, completed);
    if (!r) return r.error();
    return {};
}

// Unlike raise_running_scan_progress this has no condition on the status, so it also raises the
// count of a scan that has already ended.
Result<void> raise_scan_progress(Database& db, std::string_view scan_id, std::int32_t completed) {
    auto r = run_change(db, "UPDATE scans SET completed_points = MAX(COALESCE(completed_points, 0), ?2) WHERE id = ?1",
                        scan_id, completed);
    if (!r) return r.error();
    return {};
}

// Only a running or pending scan is changed, so the first caller to finish it decides its status
// and time. A later call matches no row and gets false. Without a `completed` count the stored one
// stays, and a stored NULL becomes 0.
Result<bool> finish_scan_row(Database& db, std::string_view scan_id, std::string_view status,
                             std::optional<std::int32_t> completed, const util::Clock& clock) {
    const std::string now = util::now_rfc3339(clock);
    auto r = run_change(db,
                        "UPDATE scans SET status = ?1, completed_points = MAX(COALESCE(completed_points, 0), "
                        "COALESCE(?2, 0)), completed_at = ?3 WHERE id = ?4 AND status IN ('running', 'pending')",
                        status, completed, now, scan_id);
    if (!r) return r.error();
    return *r > 0;
}

// An id that matches no scan changes nothing and is not reported as an error.
Result<void> set_scan_cost(Database& db, std::string_view scan_id, double cost_usd) {
    auto r = run_change(db, "UPDATE scans SET cost_usd = ?2 WHERE id = ?1", scan_id, cost_usd);
    if (!r) return r.error();
    return {};
}

// The reason is taken only by a scan whose status is already 'failed', so this must come after the
// call that sets that status. Called earlier, it succeeds without storing anything.
Result<void> set_scan_failure_reason(Database& db, std::string_view scan_id, std::string_view reason) {
    const std::string kept = util::clean_outside_text(reason, kScanFailureReasonMaxChars);
    auto r = run_change(db, "UPDATE scans SET failure_reason = ?2 WHERE id = ?1 AND status = 'failed'",
                        scan_id, kept);
    if (!r) return r.error();
    return {};
}

// Takes in the running and pending scans of all projects, so it must not be called while a scan is
// being worked on: that scan would be marked failed, and its own finish_scan_row would then return
// false. Status, time and reason are set by one statement.
Result<std::int64_t> fail_interrupted_scans(Database& db, const util::Clock& clock) {
    const std::string now = util::now_rfc3339(clock);
    return run_change(
        db,
        "UPDATE scans SET status = 'failed', completed_at = ?1, failure_reason = ?2 WHERE status IN "
        "('running','pending')",
        now, kScanInterruptedText);
}

Result<std::int64_t> prune_completed_scans(Database& db, std::string_view project_id, std::int64_t keep) {
    // A keep of 0 would match every rank and delete all the project's completed scans, so it
    // deletes nothing instead.
    if (keep < 1) return std::int64_t{0};
    std::vector<std::string> deleted;
    {
        auto conn = db.lock_connection();
        // Ranks are counted within each keyword, newest first: with `keep` 2 and five scans of a
        // keyword, ranks 3, 4 and 5 go. SQLite sorts NULL last in descending order, so scans
        // without a completion time are the first to be pruned. The ids come from the DELETE
        // itself, so they are exactly those of the rows it removed.
        auto st = conn.prepare(
            "DELETE FROM scans WHERE project_id = ?1 AND status = 'completed' AND id IN ( "
            "SELECT id FROM ( SELECT id, ROW_NUMBER() OVER ( PARTITION BY keyword "
            "ORDER BY completed_at DESC, started_at DESC, id DESC ) AS rn FROM scans "
            "WHERE project_id = ?1 AND status = 'completed' ) ranked WHERE ranked.rn > ?2 ) RETURNING id");
        if (!st) return st.error();
        if (auto r = st->bind_all(project_id, keep); !r) return r.error();
        for (;;) {
            auto row = st->step();
            if (!row) return row.error();
            if (!*row) break;
            auto id = st->get<std::string>(0);
            if (!id) return id.error();
            deleted.push_back(std::move(*id));
        }
    }
    // Reached after the connection's block has ended and the delete is complete. A read that took
    // its epoch before a drop can then no longer keep what it derived from the old rows.
    auto& memo = scan_memo(db);
    for (const auto& id : deleted) memo.drop_scan(id);
    return static_cast<std::int64_t>(deleted.size());
}

// The check for the latest scan, the delete and the clearing of the ranks share one transaction,
// so they all act on the same state. An unknown id passes through every step without effect and
// returns 0.
Result<std::int64_t> delete_scan_cascade(Database& db, std::string_view scan_id) {
    auto conn = db.lock_connection();
    auto tx = conn.begin();
    if (!tx) return tx.error();

    // Read before the delete, since the row that names the project is gone afterwards.
    std::optional<std::string> project_id;
    {
        auto st = conn.prepare("SELECT project_id FROM scans WHERE id = ?1");
        if (!st) return st.error();
        if (auto r = st->bind_all(scan_id); !r) return r.error();
        auto v = st->query_optional<std::string>();
        if (!v) return v.error();
        project_id = std::move(*v);
    }

    // The stored ranks come from the project's latest completed scan; failed
    // and cancelled scans never wrote them, so they do not decide here.
    bool was_latest_completed = false;
    // Has to run before the DELETE, because afterwards this query would name the next scan in
    // line. Its order is the one prune_completed_scans ranks by.
    if (project_id) {
        auto st = conn.prepare(
            "SELECT id FROM scans WHERE project_id = ?1 AND status = 'completed' "
            "ORDER BY completed_at DESC, started_at DESC, id DESC LIMIT 1");
        if (!st) return st.error();
        if (auto r = st->bind_all(*project_id); !r) return r.error();
        auto latest = st->query_optional<std::string>();
        if (!latest) return latest.error();
        was_latest_completed = *latest && **latest == scan_id;
    }

    std::int64_t deleted = 0;
    {
        auto st = conn.prepare("DELETE FROM scans WHERE id = ?1");
        if (!st) return st.error();
        if (auto r = st->bind_all(scan_id); !r) return r.error();
        if (auto r = st->exec(); !r) return r.error();
        // Taken at once, as the UPDATE below would replace the connection's change count.
        deleted = conn.changes();
    }

    // was_latest_completed can be true only when a project id was found, so reading *project_id
    // here is sound.
    if (deleted > 0 && was_latest_completed) {
        auto st = conn.prepare("UPDATE projects SET last_scan_ranks = NULL WHERE id = ?1");
        if (!st) return st.error();
        if (auto r = st->bind_all(*project_id); !r) return r.error();
        if (auto r = st->exec(); !r) return r.error();
    }

    if (auto r = tx->commit(); !r) return r.error();
    // Only after the commit: with an earlier drop, a concurrent read could take the new epoch,
    // still see the old rows and keep a value for a scan that is about to go.
    if (deleted > 0) scan_memo(db).drop_scan(scan_id);
    return deleted;
}

namespace {

// kScanColumns and then the failure reason, which the history's pages of
// completed scans leave out (their index does not hold it).
const std::string kScanWithReasonColumns = std::string(kScanColumns) + ", failure_reason";

// The reason is column 9, right behind columns 0 to 8 that scan_from_row reads. A column added to
// kScanColumns moves this index.
Result<models::Scan> scan_with_reason_from_row(const Statement& row) {
    auto s = scan_from_row(row);
    if (!s) return s;
    if (auto r = read_into(row, 9, s->failure_reason); !r) return r.error();
    return s;
}

}  // namespace

// A scan that does not exist gives an empty optional, which keeps it apart from a failed read.
Result<std::optional<models::Scan>> get_scan_row(Database& db, std::string_view scan_id) {
    auto conn = db.read_connection();
    auto st = conn.prepare("SELECT " + kScanWithReasonColumns + " FROM scans WHERE id = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(scan_id); !r) return r.error();
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<models::Scan>{};
    auto s = scan_with_reason_from_row(*st);
    if (!s) return s.error();
    return std::optional<models::Scan>{std::move(*s)};
}

// Lists scans of every status, the latest start first. Scans with the same start come in no fixed
// order.
Result<std::vector<models::Scan>> list_project_scan_rows(Database& db, std::string_view project_id) {
    auto conn = db.read_connection();
    auto st = conn.prepare("SELECT " + kScanWithReasonColumns +
                           " FROM scans WHERE project_id = ?1 ORDER BY started_at DESC");
    if (!st) return st.error();
    if (auto r = st->bind_all(project_id); !r) return r.error();
    return read_all<models::Scan>(*st, scan_with_reason_from_row);
}

// Holds all the scan's points in memory at once; visit_scan_result_rows goes through the same rows
// in the same order one at a time.
Result<std::vector<models::ScanResult>> list_scan_result_rows(Database& db, std::string_view scan_id) {
    auto conn = db.read_connection();
    auto st = conn.prepare(std::string("SELECT ") + kScanResultColumns +
                           " FROM scan_results WHERE scan_id = ?1 ORDER BY id ASC");
    if (!st) return st.error();
    if (auto r = st->bind_all(scan_id); !r) return r.error();
    return read_all<models::ScanResult>(*st, [](const Statement& row) { return scan_result_from_row(row); });
}

namespace {

// Each point is built afresh for its row, so the visitor may change it or move from it. An error
// from the visitor ends the walk and becomes the result, with the earlier points already visited.
Result<void> visit_rows(LockedConnection& conn, std::string_view scan_id,
                        const std::function<Result<void>(models::ScanResult&)>& visit) {
    auto st = conn.prepare(std::string("SELECT ") + kScanResultColumns +
                           " FROM scan_results WHERE scan_id = ?1 ORDER BY id ASC");
    if (!st) return st.error();
    if (auto r = st->bind_all(scan_id); !r) return r.error();
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return {};
        auto point = scan_result_from_row(*st);
        if (!point) return point.error();
        if (auto r = visit(*point); !r) return r;
    }
}

}  // namespace

Result<void> visit_scan_result_rows(Database& db, std::string_view scan_id,
                                    const std::function<Result<void>(models::ScanResult&)>& visit) {
    // The read connection stays taken for the whole walk, including the time spent in the visitor.
    auto conn = db.read_connection();
    return visit_rows(conn, scan_id, visit);
}

Result<void> visit_scan_result_rows_from_centre(Database& db, std::string_view scan_id,
                                                const std::function<void(double latitude, double longitude)>& centre,
                                                const std::function<Result<void>(models::ScanResult&)>& visit) {
    // One read set serves both queries, so the centre and the points come from the same commit.
    auto set = db.read_set();
    if (!set) return set.error();
    auto& conn = (*set)[0];
    {
        // Finds the centre ahead of the walk, so `centre` is called before any `visit`, at most
        // once, and not at all when no point is marked. If several are marked the lowest id wins.
        // The typeof test passes over a flag stored as something other than an integer.
        auto st = conn.prepare(
            "SELECT latitude, longitude FROM scan_results WHERE scan_id = ?1 "
            "AND typeof(is_center) = 'integer' AND is_center <> 0 ORDER BY id ASC LIMIT 1");
        if (!st) return st.error();
        if (auto r = st->bind_all(scan_id); !r) return r.error();
        auto row = st->step();
        if (!row) return row.error();
        if (*row) {
            auto lat = st->get<double>(0);
            if (!lat) return lat.error();
            auto lon = st->get<double>(1);
            if (!lon) return lon.error();
            centre(*lat, *lon);
        }
    }
    return visit_rows(conn, scan_id, visit);
}

namespace {

// A result row whose every column has the type its reader takes without a
// question, so that its list alone can be read from it in place.
bool plain_result_row(sqlite3_stmt* raw) {
    // SQLite types belong to values and not to columns, so this is asked for each row. It must
    // come before the text is fetched, since a conversion by sqlite3_column_text can leave the
    // reported type undefined. Only the rank and the error may be NULL.
    const auto type = [raw](int col) { return sqlite3_column_type(raw, col); };
    const auto number = [&](int col) { return type(col) == SQLITE_FLOAT || type(col) == SQLITE_INTEGER; };
    return type(0) == SQLITE_TEXT && type(1) == SQLITE_TEXT && number(2) && number(3) &&
           (type(4) == SQLITE_NULL || type(4) == SQLITE_INTEGER) && type(5) == SQLITE_INTEGER &&
           type(6) == SQLITE_TEXT && (type(7) == SQLITE_NULL || type(7) == SQLITE_TEXT) && type(8) == SQLITE_TEXT &&
           type(9) == SQLITE_INTEGER;
}

// Gives lists from the full parser the same selection that parse_top_results_fields is asked for.
// Latitude and longitude share one bit, and members not named here stay filled whatever `fields`
// says.
void keep_fields(std::vector<models::TopResult>& list, unsigned fields) {
    for (auto& r : list) {
        if (!(fields & models::kTopRating)) r.rating.reset();
        if (!(fields & models::kTopReviewCount)) r.review_count.reset();
        if (!(fields & models::kTopPlaceId)) r.place_id.reset();
        if (!(fields & models::kTopPlaceUrl)) r.place_url.reset();
        if (!(fields & models::kTopDomain)) r.domain.reset();
        if (!(fields & models::kTopAddress)) r.address.reset();
        if (!(fields & models::kTopPosition)) r.latitude.reset(), r.longitude.reset();
        if (!(fields & models::kTopCategory)) r.category.reset();
    }
}

}  // namespace

// Returns one entry per point in id order with only top_results filled; the other members keep
// their defaults. The quick way parses the wanted fields straight from SQLite's text, and a single
// row of unexpected types sends the whole scan through list_scan_result_rows.
Result<std::vector<models::ScanResult>> list_scan_point_lists(Database& db, std::string_view scan_id,
                                                              unsigned fields) {
    std::vector<models::ScanResult> out;
    {
        // This block also bounds the connection's life, so it is given back before the slower path
        // takes its own.
        auto conn = db.read_connection();
        auto st = conn.prepare(std::string("SELECT ") + kScanResultColumns +
                               " FROM scan_results WHERE scan_id = ?1 ORDER BY id ASC");
        if (!st) return st.error();
        if (auto r = st->bind_all(scan_id); !r) return r.error();
        bool plain = true;
        for (;;) {
            auto row = st->step();
            if (!row) return row.error();
            if (!*row) break;
            sqlite3_stmt* raw = st->raw();
            if (!plain_result_row(raw)) {
                plain = false;
                break;
            }
            // The text is fetched before its byte count, so the count is that of the UTF-8 form.
            // The buffer belongs to SQLite and lasts only until the next step, so it is parsed
            // right here.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 6));
            models::ScanResult point;
            point.top_results = models::parse_top_results_fields(
                std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 6))), fields);
            out.push_back(std::move(point));
        }
        // A scan without points ends here too, with an empty list.
        if (plain) return out;
    }
    // Some row the full reader must judge (and fail as it would).
    auto rows = list_scan_result_rows(db, scan_id);
    if (!rows) return rows.error();
    // Points gathered before the odd row are thrown away: if the third row was odd, the first two
    // would otherwise appear twice.
    out.clear();
    for (auto& row : *rows) {
        models::ScanResult point;
        point.top_results = std::move(row.top_results);
        keep_fields(point.top_results, fields);
        out.push_back(std::move(point));
    }
    return out;
}

// Looks across all projects. A scan that is still pending does not count as busy.
Result<bool> is_collection_busy(Database& db) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(
        "SELECT EXISTS(SELECT 1 FROM scans WHERE status = 'running') OR "
        "EXISTS(SELECT 1 FROM reports WHERE status = 'collecting')");
    if (!st) return st.error();
    // The two EXISTS joined by OR yield exactly one row holding 0 or 1, even when both tables are
    // empty.
    auto v = st->query_single<std::int64_t>();
    if (!v) return v.error();
    return *v != 0;
}

}  // namespace korvessa::db
