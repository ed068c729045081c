/*
 * Reads a project's completed scans from SQLite, as pages of full rows or through a ScanHistory,
 * which keeps a read set and a project id for all its queries. Most queries name their index and
 * take their order from it, comparing completion times as text. That order is the time order only
 * if in_text_order says so, which makes it the question to ask before relying on the others. The
 * per-keyword and period reads pass over scans whose time does not parse, while the pages and the
 * lookup by id return them.
 */
#include "db/scan_history.hpp"

#include <sqlite3.h>

#include "db/scans.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace korvessa::db {

namespace {

// Finds completed scans whose time is not in the stored form. With INDEXED BY, here and below,
// SQLite refuses to prepare the statement if that index is missing or unusable, instead of quietly
// scanning the table, so index and query must change together.
const std::string kOddTimeQuery =
    "SELECT completed_at FROM scans INDEXED BY idx_scans_odd_time WHERE project_id = ?1 AND status = 'completed' "
    "AND completed_at IS NOT NULL AND NOT (" +
    std::string(kStoredTimeForm) + ")";

constexpr std::string_view kFirstKeyword =
    "SELECT keyword FROM scans INDEXED BY idx_scans_history WHERE project_id = ?1 AND status = 'completed' "
    "ORDER BY keyword LIMIT 1";
// The next keyword after ?2 (byte order): one step of the index per keyword.
constexpr std::string_view kNextKeyword =
    "SELECT keyword FROM scans INDEXED BY idx_scans_history WHERE project_id = ?1 AND status = 'completed' "
    "AND keyword > ?2 ORDER BY keyword LIMIT 1";

// Has no LIMIT because the earliest row may hold a time that does not parse; first_of steps on
// until one does and leaves the rest unread.
constexpr std::string_view kFirstOf =
    "SELECT completed_at, id FROM scans INDEXED BY idx_scans_history WHERE project_id = ?1 "
    "AND status = 'completed' AND keyword = ?2 AND completed_at IS NOT NULL ORDER BY completed_at, id";

// `bound` is placed between the WHERE conditions and ORDER BY, so it must be empty or begin with "
// AND". The columns have to stay those that read_dashboard_scan expects.
std::string keyword_rows(std::string_view bound) {
    return std::string(dashboard_columns()) + "FROM scans s INDEXED BY idx_scans_history " +
           std::string(kDashboardTotalsJoin) +
           " WHERE s.project_id = ?1 AND s.status = 'completed' AND s.keyword = ?2 AND s.completed_at IS NOT NULL" +
           std::string(bound) + " ORDER BY s.completed_at DESC, s.id DESC";
}
const std::string kNewest = keyword_rows("");
// The comparison is strict: a scan completed exactly at ?3 is left out.
const std::string kNewestBefore = keyword_rows(" AND s.completed_at < ?3");

// Across keywords, in time order: the dashboard's index, which holds the
// columns read, in its own order (no sort); ties on the time go by id, not by
// start time, and are put in that order as they are read.
constexpr std::string_view kInPeriod =
    "SELECT id, keyword, cost_usd, completed_at FROM scans INDEXED BY idx_scans_dashboard WHERE project_id = ?1 "
    "AND completed_at >= ?2 AND completed_at <= ?3 AND status = 'completed' ORDER BY completed_at, started_at, id";

// Asks for no status, so scans that are not completed are found too. The project condition keeps
// an id of another project from giving a row.
const std::string kOneScan = std::string(dashboard_columns()) + "FROM scans s " + std::string(kDashboardTotalsJoin) +
                             " WHERE s.id = ?1 AND s.project_id = ?2";

const std::string kCompletedPage = std::string("SELECT ") + kScanColumns +
                                   " FROM scans INDEXED BY idx_scans_dashboard WHERE project_id = ?1 AND "
                                   "completed_at IS NOT NULL AND status = 'completed' ORDER BY completed_at DESC, "
                                   "started_at DESC, id DESC LIMIT ?2 OFFSET ?3";
// The keyword is ?4, after limit and offset, so that the first three parameters mean the same as
// in kCompletedPage.
const std::string kCompletedKeywordPage = std::string("SELECT ") + kScanColumns +
                                          " FROM scans INDEXED BY idx_scans_dashboard WHERE project_id = ?1 AND "
                                          "completed_at IS NOT NULL AND status = 'completed' AND keyword = ?4 "
                                          "ORDER BY completed_at DESC, started_at DESC, id DESC LIMIT ?2 OFFSET ?3";
// Takes only the project: there is no page and no keyword in this text, and completed_scans_page
// filters the keyword while reading.
const std::string kCompletedUntimed = std::string("SELECT ") + kScanColumns +
                                      " FROM scans INDEXED BY idx_scans_dashboard WHERE project_id = ?1 AND "
                                      "completed_at IS NULL AND status = 'completed' ORDER BY started_at DESC, id DESC";

// False for NULL as well as for a text that does not parse.
bool time_reads(const std::optional<std::string>& text) { return text && util::parse_rfc3339(*text).has_value(); }

}  // namespace

// A query added above is not part of this list until it is named here.
std::vector<std::string> scan_history_statements() {
    return {kOddTimeQuery, std::string(kFirstKeyword), std::string(kNextKeyword), std::string(kFirstOf),
            kNewest,       kNewestBefore,              std::string(kInPeriod),    kOneScan,
            kCompletedPage, kCompletedKeywordPage, kCompletedUntimed};
}

Result<std::vector<models::Scan>> completed_scans_page(Database& db, std::string_view project_id,
                                                      const std::optional<std::string>& keyword, bool timed,
                                                      std::size_t limit, std::size_t offset) {
    auto conn = db.read_connection();
    // `timed` is tested before the keyword, and the binding below repeats the same tests in the
    // same order. If the two differ, values are bound to a statement with other parameters.
    // Without `timed`, limit and offset have no effect and all matching rows come back.
    auto st = conn.prepare(!timed ? kCompletedUntimed : keyword ? kCompletedKeywordPage : kCompletedPage);
    if (!st) return st.error();
    const auto lim = static_cast<std::int64_t>(limit);
    const auto off = static_cast<std::int64_t>(offset);
    auto bound = !timed ? st->bind_all(project_id)
                 : keyword ? st->bind_all(project_id, lim, off, *keyword)
                           : st->bind_all(project_id, lim, off);
    if (!bound) return bound.error();
    std::vector<models::Scan> out;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return out;
        auto scan = scan_from_row(*st);
        if (!scan) return scan.error();
        if (!timed && keyword && scan->keyword != *keyword) continue;
        out.push_back(std::move(*scan));
    }
}

Result<ScanHistory> ScanHistory::open(Database& db, std::string project_id) {
    auto set = db.read_set();
    if (!set) return set.error();
    // The read set moves into the object, so the later reads all go through the set opened here.
    return ScanHistory(std::move(*set), std::move(project_id));
}

// Times in another form are put in the stored form when they are written
// and, for older files, at start; what is left in the index does not read
// as a time, and every read leaves those scans out anyway.
Result<bool> ScanHistory::in_text_order() {
    // Gives false as soon as one odd entry turns out to be a real time, since such a text may sort
    // out of time order. For example, "2024-05-01T10:00:00+02:00" sorts after
    // "2024-05-01T09:00:00Z" but is an hour earlier.
    auto st = conn().prepare(kOddTimeQuery);
    if (!st) return st.error();
    if (auto r = st->bind_all(project_id_); !r) return r.error();
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return true;
        sqlite3_stmt* raw = st->raw();
        if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) continue;
        // The view points into memory owned by SQLite and is valid only until the next step, so it
        // is used up within this turn of the loop.
        const std::string_view at(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
        // Trimmed first, so a time with white space around it also counts as one that reads.
        if (util::parse_rfc3339(util::trim_unicode(at))) return false;
    }
}

// Jumps from keyword to keyword instead of reading each scan. With 500 scans of "cafe" and 300 of
// "pub" it runs three statements: the first finds "cafe", the next "pub", the last nothing. Each
// keyword is greater than the one before, so the result is ascending, has no duplicates and the
// loop ends.
Result<std::vector<std::string>> ScanHistory::keywords() {
    std::vector<std::string> out;
    for (;;) {
        auto st = conn().prepare(out.empty() ? kFirstKeyword : kNextKeyword);
        if (!st) return st.error();
        auto bound = out.empty() ? st->bind_all(project_id_) : st->bind_all(project_id_, out.back());
        if (!bound) return bound.error();
        auto next = st->query_optional<std::string>();
        if (!next) return next.error();
        if (!*next) return out;
        out.push_back(std::move(**next));
    }
}

Result<std::optional<std::pair<std::string, std::string>>> ScanHistory::first_of(std::string_view keyword) {
    using First = std::optional<std::pair<std::string, std::string>>;
    auto st = conn().prepare(kFirstOf);
    if (!st) return st.error();
    if (auto r = st->bind_all(project_id_, keyword); !r) return r.error();
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return First{};
        auto at = st->get<std::optional<std::string>>(0);
        auto id = st->get<std::string>(1);
        // A row with an unreadable column is skipped like one with a bad time; only a failing step
        // ends the search with an error.
        if (!at || !id || !time_reads(*at)) continue;
        return First{std::pair{std::move(**at), std::move(*id)}};
    }
}

Result<std::vector<TimedScan>> ScanHistory::newest(std::string_view keyword, std::size_t count,
                                                   std::optional<std::string_view> before) {
    std::vector<TimedScan> out;
    if (count == 0) return out;
    auto st = conn().prepare(before ? kNewestBefore : kNewest);
    if (!st) return st.error();
    auto bound = before ? st->bind_all(project_id_, keyword, *before) : st->bind_all(project_id_, keyword);
    if (!bound) return bound.error();
    // Counts the scans kept, not the rows read: for count = 3 with one bad time among the newest,
    // four rows are read. Fewer than `count` come back when the rows run out.
    while (out.size() < count) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        auto scan = read_dashboard_scan(*st);
        if (!scan) return scan.error();
        // Dereferencing completed_at relies on the IS NOT NULL condition in both queries.
        auto at = util::parse_rfc3339(*scan->completed_at);
        if (!at) continue;
        out.push_back(TimedScan{*at, std::move(*scan)});
    }
    // The query runs newest first so that it can stop early; callers get the scans oldest first.
    std::reverse(out.begin(), out.end());
    return out;
}

// Both ends are included and compared as text, so `from` and `to` must be written in the same form
// as the stored times.
Result<std::vector<PeriodScan>> ScanHistory::in_period(std::string_view from, std::string_view to) {
    auto st = conn().prepare(kInPeriod);
    if (!st) return st.error();
    if (auto r = st->bind_all(project_id_, from, to); !r) return r.error();
    std::vector<PeriodScan> out;
    // The rows of the current completion text, from run_start on.
    std::string run_at;
    std::size_t run_start = 0;
    // Sorts the scans of one completion time by id, since the index orders them by start time
    // first. If ids c and a share a time and b comes later, reaching b sorts the first two to a, c
    // and starts a new run at position 2.
    const auto order_run = [&] {
        if (out.size() - run_start > 1)
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(run_start), out.end(),
                      [](const PeriodScan& a, const PeriodScan& b) { return a.id < b.id; });
    };
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) {
            // The last run has no following row to trigger its sort, so it is sorted here.
            order_run();
            return out;
        }
        // Read in place: only a text can be a time that reads.
        sqlite3_stmt* raw = st->raw();
        if (sqlite3_column_type(raw, 3) != SQLITE_TEXT) continue;
        const std::string_view at(reinterpret_cast<const char*>(sqlite3_column_text(raw, 3)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(raw, 3)));
        if (!util::parse_rfc3339(at)) continue;
        if (at != run_at) {
            order_run();
            // Copied, because `at` points into SQLite's memory for the current row and the next
            // step invalidates it.
            run_at.assign(at);
            run_start = out.size();
        }
        auto id = st->get<std::string>(0);
        auto keyword = st->get<std::string>(1);
        auto cost = st->get<std::optional<double>>(2);
        // Past the time check a column that does not read fails the whole call, so a scan or its
        // cost is not silently missing from the period.
        if (!id) return id.error();
        if (!keyword) return keyword.error();
        if (!cost) return cost.error();
        out.push_back(PeriodScan{std::move(*id), std::move(*keyword), *cost});
    }
}

Result<std::optional<DashboardScan>> ScanHistory::scan(std::string_view id) {
    auto st = conn().prepare(kOneScan);
    if (!st) return st.error();
    if (auto r = st->bind_all(id, project_id_); !r) return r.error();
    auto row = st->step();
    if (!row) return row.error();
    // An id that is unknown or belongs to another project gives an empty value, not an error.
    if (!*row) return std::optional<DashboardScan>{};
    auto scan = read_dashboard_scan(*st);
    if (!scan) return scan.error();
    return std::optional<DashboardScan>{std::move(*scan)};
}

}  // namespace korvessa::db
