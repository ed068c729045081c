#include "db/dashboard.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace korvessa::db {

namespace {

// One row per scan, in display order straight from idx_scans_dashboard.
// The result figures come from the scan's totals (kept by triggers, see
// schema.cpp) with the arithmetic of SQL's aggregates: AVG is the sum over
// the count as doubles, a percentage the count times 100.0 over the number of
// rows. A scan whose totals are not plain (odd stored values) is aggregated
// from its own rows instead, as is a scan without totals (no results: each
// aggregate of no group is NULL). avg_rank skips NULL ranks; avg_rank_all
// counts them as 20. Columns keep the names of the figures.
constexpr std::string_view kDashboardSelect = R"sql(
SELECT s.id, s.project_id, s.keyword, s.status, COALESCE(s.total_points, 0), COALESCE(s.completed_points, 0),
  s.grid_spacing_meters, s.started_at, s.completed_at,
  CASE WHEN t.plain THEN CAST(t.rank_sum AS REAL) / t.ranked_points
    ELSE (SELECT AVG(rank) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS avg_rank,
  CASE WHEN t.plain THEN CASE WHEN t.found_rows THEN t.found_points * 100.0 / t.result_points END
    ELSE (SELECT SUM(found) * 100.0 / COUNT(*) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id)
    END AS found_pct,
  s.cost_usd,
  CASE WHEN EXISTS (SELECT 1 FROM api_usage u WHERE u.scan_id = s.id) THEN 'dataforseo' ELSE 'native' END
    AS source,
  CASE WHEN t.plain THEN t.result_points
    ELSE (SELECT COUNT(*) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS result_points,
  CASE WHEN t.plain THEN CASE WHEN t.found_rows THEN t.found_points END
    ELSE (SELECT SUM(found) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS found_points,
  CASE WHEN t.plain THEN t.top3_points * 100.0 / t.result_points
    ELSE (SELECT SUM(CASE WHEN rank BETWEEN 1 AND 3 THEN 1 ELSE 0 END) * 100.0 / COUNT(*) FROM scan_results r
          WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS top3_pct,
  CASE WHEN t.plain THEN CAST(t.rank_sum + 20 * (t.result_points - t.ranked_points) AS REAL) / t.result_points
    ELSE (SELECT AVG(COALESCE(rank, 20)) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id)
    END AS avg_rank_all,
  CASE WHEN t.plain THEN t.best_rank
    ELSE (SELECT MIN(rank) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS best_rank,
  (SELECT o.origin FROM scan_usage o INDEXED BY idx_scan_usage_scan_origin WHERE o.scan_id = s.id) AS origin
)sql";

// Named: statistics of an analysed file would otherwise make the planner
// take the history index and sort.
const std::string kDashboardRows =
    std::string(kDashboardSelect) +
    R"sql(FROM scans s INDEXED BY idx_scans_dashboard LEFT JOIN scan_result_totals t ON t.scan_id = s.id
WHERE s.project_id = ?1
ORDER BY s.completed_at DESC, s.started_at DESC, s.id DESC
LIMIT ?2 OFFSET ?3
)sql";

}  // namespace

const std::string& dashboard_rows_statement() { return kDashboardRows; }

namespace {

constexpr std::string_view kScanCount = "SELECT COUNT(*) FROM scans WHERE project_id = ?1";

constexpr std::string_view kDashboardStats =
    "SELECT COUNT(*), COUNT(DISTINCT keyword), COALESCE(SUM(cost_usd), 0.0) FROM scans WHERE project_id = ?1";

constexpr std::string_view kCompletedAverages =
    "SELECT s.project_id, s.keyword, s.completed_at, agg.avg_rank_all FROM scans s LEFT JOIN ( SELECT "
    "scan_id, "
    "AVG(COALESCE(rank, 20)) AS avg_rank_all FROM scan_results GROUP BY scan_id ) agg ON agg.scan_id = s.id "
    "WHERE s.status = 'completed' ORDER BY s.project_id, s.keyword, s.completed_at DESC, s.id DESC";

template <class T>
Result<void> read_column(const Statement& st, int col, T& out) {
    auto v = st.get<T>(col);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

// Reads the current row into a record, one member per column in select order.
template <class Rec, class... Ms>
Result<Rec> read_row(const Statement& st, Ms Rec::*... members) {
    Rec out{};
    Result<void> r;
    int col = 0;
    ((r ? (r = read_column(st, col, out.*members), ++col) : 0), ...);
    if (!r) return r.error();
    return out;
}

Result<DashboardScan> dashboard_scan_from_row(const Statement& st) {
    using S = DashboardScan;
    return read_row<S>(st, &S::id, &S::project_id, &S::keyword, &S::status, &S::total_points,
                       &S::completed_points, &S::grid_spacing_meters, &S::started_at, &S::completed_at,
                       &S::avg_rank, &S::found_pct, &S::cost_usd, &S::source, &S::result_points,
                       &S::found_points, &S::top3_pct, &S::avg_rank_all, &S::best_rank, &S::origin);
}

Result<CompletedScanAverage> completed_scan_average_from_row(const Statement& st) {
    using A = CompletedScanAverage;
    return read_row<A>(st, &A::project_id, &A::keyword, &A::completed_at, &A::avg_rank_all);
}

template <class Rec, class ReadRow>
Result<std::vector<Rec>> read_all(Statement& st, ReadRow read, std::size_t expected = 0) {
    std::vector<Rec> out;
    out.reserve(expected);
    while (true) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) return out;
        auto rec = read(st);
        if (!rec) return rec.error();
        out.push_back(std::move(*rec));
    }
}

// How a dashboard column is read: dashboard_scan_from_row's rules.
enum class Kind { text, opt_text, integer, opt_integer, opt_real };

struct Column {
    std::string_view key;
    int index;  // in the select list
    Kind kind;
};

// The members of a row in the order of its JSON object, with their columns.
constexpr std::array<Column, 19> kRowMembers{{
    {"id", 0, Kind::text},
    {"project_id", 1, Kind::text},
    {"keyword", 2, Kind::text},
    {"status", 3, Kind::text},
    {"total_points", 4, Kind::integer},
    {"completed_points", 5, Kind::integer},
    {"grid_spacing_meters", 6, Kind::opt_real},
    {"started_at", 7, Kind::opt_text},
    {"completed_at", 8, Kind::opt_text},
    {"avg_rank", 9, Kind::opt_real},
    {"found_pct", 10, Kind::opt_real},
    {"result_points", 13, Kind::opt_integer},
    {"found_points", 14, Kind::opt_integer},
    {"top3_pct", 15, Kind::opt_real},
    {"avg_rank_all", 16, Kind::opt_real},
    {"best_rank", 17, Kind::opt_integer},
    {"cost_usd", 11, Kind::opt_real},
    {"source", 12, Kind::text},
    {"origin", 18, Kind::opt_text},
}};

// The kinds in select order.
constexpr std::array<Kind, 19> kSelectKinds = [] {
    std::array<Kind, 19> kinds{};
    for (const auto& c : kRowMembers) kinds[static_cast<std::size_t>(c.index)] = c.kind;
    return kinds;
}();

bool readable(Kind kind, int type) {
    switch (kind) {
        case Kind::text:
            return type == SQLITE_TEXT;
        case Kind::opt_text:
            return type == SQLITE_TEXT || type == SQLITE_NULL;
        case Kind::integer:
            return type == SQLITE_INTEGER;
        case Kind::opt_integer:
            return type == SQLITE_INTEGER || type == SQLITE_NULL;
        case Kind::opt_real:
            return type == SQLITE_FLOAT || type == SQLITE_INTEGER || type == SQLITE_NULL;
    }
    return false;
}

template <class T>
Error error_reading(const Statement& st, int col) {
    auto v = st.get<T>(col);
    return v ? Error("unreadable column") : v.error();
}

// The error the record reader gives for a column it cannot read.
Error unreadable(const Statement& st, int col, Kind kind) {
    switch (kind) {
        case Kind::text:
            return error_reading<std::string>(st, col);
        case Kind::opt_text:
            return error_reading<std::optional<std::string>>(st, col);
        case Kind::integer:
            return error_reading<std::int64_t>(st, col);
        case Kind::opt_integer:
            return error_reading<std::optional<std::int64_t>>(st, col);
        case Kind::opt_real:
            break;
    }
    return error_reading<std::optional<double>>(st, col);
}

// What comes before each member's value: "{" or "," and the quoted key with
// its colon, as written plain or inside a string. Written whole, not key by key.
using MemberPrefixes = std::array<std::string, kRowMembers.size()>;

MemberPrefixes member_prefixes(json::Embedding embedding) {
    MemberPrefixes out;
    for (std::size_t i = 0; i < kRowMembers.size(); ++i) {
        std::string text;
        json::Writer w(text, embedding);
        w.begin_object();
        w.key(kRowMembers[i].key);
        out[i] = (i == 0 ? "" : ",") + text.substr(i == 0 ? 0 : 1);
    }
    return out;
}

const MemberPrefixes& prefixes_for(json::Embedding embedding) {
    static const MemberPrefixes plain = member_prefixes(json::Embedding::none);
    static const MemberPrefixes in_string = member_prefixes(json::Embedding::string);
    return embedding == json::Embedding::string ? in_string : plain;
}

// Writes the current row; the first column (in select order) that the record
// reader would refuse fails it, before anything of the row is written.
// Each column's value is fetched once and read through the value calls,
// which cost about half of the column calls over ten thousand rows. SQLite
// calls such values unprotected: reading them is not thread-safe, and only
// this thread uses the connection while it is locked.
Result<void> write_dashboard_row(const Statement& st, const MemberPrefixes& prefixes, json::Writer& w) {
    sqlite3_stmt* raw = st.raw();
    std::array<sqlite3_value*, 19> values{};
    std::array<int, 19> types{};
    for (int col = 0; col < 19; ++col) {
        const auto i = static_cast<std::size_t>(col);
        values[i] = sqlite3_column_value(raw, col);
        types[i] = sqlite3_value_type(values[i]);
        if (!readable(kSelectKinds[i], types[i])) return unreadable(st, col, kSelectKinds[i]);
    }
    w.element();
    std::string& out = w.out();
    for (std::size_t i = 0; i < kRowMembers.size(); ++i) {
        const Column& c = kRowMembers[i];
        sqlite3_value* v = values[static_cast<std::size_t>(c.index)];
        out += prefixes[i];
        switch (types[static_cast<std::size_t>(c.index)]) {
            case SQLITE_NULL:
                w.null();
                break;
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
                w.string(p ? std::string_view(p, n) : std::string_view());
                break;
            }
            case SQLITE_INTEGER: {
                const auto n = static_cast<std::int64_t>(sqlite3_value_int64(v));
                if (c.kind == Kind::opt_real)
                    w.number(static_cast<double>(n));
                else
                    w.integer(n);
                break;
            }
            default:
                w.number(sqlite3_value_double(v));
                break;
        }
    }
    out += '}';
    return {};
}

// Room for a row as written: about 550 bytes for ids of UUID length, and
// about 60 more when the text is written inside a string.
std::size_t row_reserve(json::Embedding embedding) {
    return embedding == json::Embedding::string ? 768 : 704;
}

std::optional<double> rounded(const std::optional<double>& x, int decimals) {
    if (!x) return std::nullopt;
    return round_to(*x, decimals);
}

}  // namespace

std::string_view dashboard_columns() { return kDashboardSelect; }

Result<DashboardScan> read_dashboard_scan(const Statement& row) { return dashboard_scan_from_row(row); }

double round_to(double x, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

namespace {

// The totals come first: their count sizes the rows at once, so ten thousand
// rows are not moved through ever larger vectors.
template <class Conn>
Result<DashboardStats> read_dashboard_totals(Conn& conn, std::string_view project_id) {
    auto stats = conn.prepare(kDashboardStats);
    if (!stats) return stats.error();
    if (auto r = stats->bind_all(project_id); !r) return r.error();
    auto row = stats->step();
    if (!row) return row.error();
    if (!*row) return Error(kNoRowsMessage);
    using S = DashboardStats;
    return read_row<S>(*stats, &S::total_scans, &S::keywords_tracked, &S::total_cost_usd);
}

}  // namespace

Result<ProjectDashboard> load_project_dashboard(Database& db, std::string_view project_id) {
    auto set = db.read_set();
    if (!set) return set.error();
    auto& conn = (*set)[0];
    ProjectDashboard out;
    auto totals = read_dashboard_totals(conn, project_id);
    if (!totals) return totals.error();
    out.stats = *totals;

    auto rows = conn.prepare(kDashboardRows);
    if (!rows) return rows.error();
    if (auto r = rows->bind_all(project_id, -1, 0); !r) return r.error();
    auto scans =
        read_all<DashboardScan>(*rows, dashboard_scan_from_row,
                                static_cast<std::size_t>(std::max<std::int64_t>(out.stats.total_scans, 0)));
    if (!scans) return scans.error();
    out.scans = std::move(*scans);
    return out;
}

Result<std::vector<CompletedScanAverage>> list_completed_scan_averages(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kCompletedAverages);
    if (!st) return st.error();
    return read_all<CompletedScanAverage>(*st, completed_scan_average_from_row);
}

namespace {

// Rows [offset, offset + limit) in display order (limit -1: all after offset),
// each preceded by its separator in `w`.
Result<void> write_dashboard_rows(LockedConnection& conn, std::string_view project_id, std::int64_t offset,
                                  std::int64_t limit, json::Writer& w) {
    auto rows = conn.prepare(kDashboardRows);
    if (!rows) return rows.error();
    if (auto r = rows->bind_all(project_id, limit, offset); !r) return r.error();
    const MemberPrefixes& prefixes = prefixes_for(w.embedding());
    for (;;) {
        auto next = rows->step();
        if (!next) return next.error();
        if (!*next) return {};
        if (auto r = write_dashboard_row(*rows, prefixes, w); !r) return r;
        if (!w.flush()) return Error("the dashboard could not be written out");
    }
}

// Fewer rows than this to a part are not worth a thread.
constexpr std::int64_t kRowsPerPart = 2000;
// Read connections a split leaves for other reads (a session's token check).
constexpr std::size_t kSpareReaders = 2;

// What a part costs beside its rows, in rows: the first also reads the
// totals; each later one steps over the rows before it (OFFSET still joins
// each of them to its totals), about a sixth of a row each.
constexpr double kTotalsInRows = 800;
constexpr double kSkippedRowCost = 1.0 / 6;

// Rows per part, in order, so that the parts take about the same time.
std::vector<std::int64_t> part_sizes(std::int64_t rows, std::size_t parts) {
    // With every part taking t, part i holds t minus its extra cost, which
    // grows with the rows before it: each size is a * t + b.
    std::vector<double> a(parts), b(parts);
    double a_before = 0, b_before = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        a[i] = 1 - kSkippedRowCost * a_before;
        b[i] = (i == 0 ? -kTotalsInRows : 0) - kSkippedRowCost * b_before;
        a_before += a[i];
        b_before += b[i];
    }
    const double t = (static_cast<double>(rows) - b_before) / a_before;
    std::vector<std::int64_t> sizes(parts);
    std::int64_t given = 0;
    for (std::size_t i = 0; i + 1 < parts; ++i) {
        sizes[i] = std::clamp<std::int64_t>(std::llround(a[i] * t + b[i]), 0, rows - given);
        given += sizes[i];
    }
    sizes[parts - 1] = rows - given;
    return sizes;
}

// One part of the rows, written into a text of its own on whichever thread
// claims it first: a helper, or the caller once done with its own part.
struct RowsPart {
    LockedConnection* conn = nullptr;
    std::int64_t offset = 0;
    std::int64_t limit = 0;  // rows; exact, as every part reads the commit the count was read at
    std::string text;
    Result<void> result;
    std::atomic<bool> claimed{false};
    bool done = false;  // GUARDED_BY(Split::mutex)
};

struct Split {
    std::string_view project_id;
    json::Embedding embedding = json::Embedding::none;
    std::vector<std::unique_ptr<RowsPart>> parts;
    std::mutex mutex;
    std::condition_variable finished;

    // Writes each part that no helper has claimed yet.
    void write_unclaimed() {
        for (auto& part : parts)
            if (!part->claimed.exchange(true)) write(*part);
    }
    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] {
            return std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p->done; });
        });
    }
    // Claims what is left (and lets the rest end) before the connections go,
    // on every way out.
    struct Guard {
        Split& split;
        ~Guard() {
            {
                std::lock_guard lock(split.mutex);
                for (auto& part : split.parts)
                    if (!part->claimed.exchange(true)) part->done = true;
            }
            split.wait();
        }
    };

    void write(RowsPart& part) {
        try {
            part.text.reserve(static_cast<std::size_t>(part.limit) * row_reserve(embedding));
            json::Writer w(part.text, embedding);
            part.result = write_dashboard_rows(*part.conn, project_id, part.offset, part.limit, w);
        } catch (const std::exception& e) {
            part.result = Error(e.what());
        } catch (...) {
            part.result = Error("part of the dashboard could not be written");
        }
        std::lock_guard lock(mutex);
        part.done = true;
        finished.notify_all();
    }
};

}  // namespace

Result<void> write_project_dashboard(Database& db, std::string_view project_id, json::Writer& w,
                                     const DashboardHelpers& helpers) {
    auto set = db.read_set();
    if (!set) return set.error();
    LockedConnection& conn = (*set)[0];
    // Without helpers the totals come first; with them only the count, which
    // the split needs, and the totals (several times dearer) after the
    // caller's own part, while the helpers write theirs.
    std::optional<DashboardStats> totals;
    std::int64_t scans = 0;
    if (helpers.post && helpers.threads > 0) {
        auto count = conn.prepare(kScanCount);
        if (!count) return count.error();
        if (auto r = count->bind_all(project_id); !r) return r.error();
        auto n = count->query_single<std::int64_t>();
        if (!n) return n.error();
        scans = *n;
        const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(
            scans / kRowsPerPart, 1, static_cast<std::int64_t>(helpers.threads) + 1));
        if (auto r = set->grow(wanted, kSpareReaders); !r) return r;
    } else {
        auto read = read_dashboard_totals(conn, project_id);
        if (!read) return read.error();
        totals = *read;
        scans = std::max<std::int64_t>(totals->total_scans, 0);
    }
    // A writer that drains holds a piece at a time, never the whole.
    const std::size_t whole = 256 + static_cast<std::size_t>(scans) * row_reserve(w.embedding());
    w.out().reserve(w.out().size() +
                    (w.piece() ? std::min(whole, w.piece() + row_reserve(w.embedding())) : whole));
    w.begin_object();
    w.key("scans");
    w.begin_array();

    const std::size_t parts = set->size();
    if (parts == 1) {
        if (auto r = write_dashboard_rows(conn, project_id, 0, -1, w); !r) return r;
    } else {
        // The caller writes the first part into the answer itself; the others
        // go to the helpers, and any that none has claimed by the time the
        // first is written, the caller writes next.
        auto split = std::make_shared<Split>();
        split->project_id = project_id;
        split->embedding = w.embedding();
        const std::vector<std::int64_t> sizes = part_sizes(scans, parts);
        std::int64_t offset = sizes[0];
        for (std::size_t i = 1; i < parts; ++i) {
            auto part = std::make_unique<RowsPart>();
            part->conn = &(*set)[i];
            part->offset = offset;
            part->limit = sizes[i];
            offset += sizes[i];
            split->parts.push_back(std::move(part));
        }
        const std::int64_t share = sizes[0];
        Split::Guard guard{*split};
        for (std::size_t i = 0; i < split->parts.size(); ++i)
            helpers.post([split, i] {
                RowsPart& part = *split->parts[i];
                if (!part.claimed.exchange(true)) split->write(part);
            });
        Result<void> first = write_dashboard_rows(conn, project_id, 0, share, w);
        split->write_unclaimed();
        if (first) {
            auto read = read_dashboard_totals(conn, project_id);
            if (read)
                totals = *read;
            else
                first = read.error();
        }
        split->wait();
        if (!first) return first;
        for (auto& part : split->parts) {
            if (!part->result) return part->result;
            if (part->text.empty()) continue;
            // Each part's first row came without the separator the rows before it need.
            w.element();
            w.written(part->text);
            part->text = std::string();
            if (!w.flush()) return Error("the dashboard could not be written out");
        }
    }
    if (!totals) {
        auto read = read_dashboard_totals(conn, project_id);
        if (!read) return read.error();
        totals = *read;
    }
    w.end_array();
    w.key("stats");
    json::write(w, *totals);
    w.end_object();
    return {};
}

std::string serialize_project_dashboard(const ProjectDashboard& dashboard) {
    // Room for the whole answer at once (a row is about 550 bytes): a large
    // dashboard is written into one buffer, not copied through ever larger ones.
    // Pages of the reserve that stay unwritten are never touched.
    std::string out;
    out.reserve(128 + dashboard.scans.size() * 1024);
    json::Writer w(out);
    json::write(w, dashboard);
    return out;
}

namespace {

std::size_t count_of(Database& db, std::string_view sql, std::optional<std::string_view> arg) {
    auto conn = db.read_connection();
    auto st = conn.prepare(sql);
    if (!st) return 0;
    if (arg)
        if (auto r = st->bind_all(*arg); !r) return 0;
    auto n = st->query_single<std::int64_t>();
    return n ? static_cast<std::size_t>(std::max<std::int64_t>(*n, 0)) : 0;
}

}  // namespace

std::size_t dashboard_answer_estimate(Database& db, std::string_view project_id) {
    // A row is about 550 bytes, and some more once escaped into a reply.
    return 256 + count_of(db, kScanCount, project_id) * 640;
}

std::size_t scan_results_estimate(Database& db, std::string_view scan_id, std::uint64_t cut) {
    const std::size_t points =
        count_of(db, "SELECT MAX(total_points, completed_points) FROM scans WHERE id = ?1", scan_id);
    // A point's own fields, and a stored business card (about 450 bytes escaped) a business.
    return 256 + points * (300 + 450 * static_cast<std::size_t>(cut == 0 || cut > 20 ? 20 : cut));
}

std::size_t project_list_estimate(Database& db, bool brief) {
    return 256 + count_of(db, "SELECT COUNT(*) FROM projects", std::nullopt) * (brief ? 420 : 820);
}

models::ScanSummary scan_summary_row(const DashboardScan& scan) {
    models::ScanSummary out;
    out.scan_id = scan.id;
    out.completed_at = scan.completed_at.value_or("");
    out.source = scan.source;
    out.result_points = scan.result_points;
    out.found_points = scan.found_points;
    out.found_pct = rounded(scan.found_pct, 2);
    out.top3_pct = rounded(scan.top3_pct, 2);
    out.avg_rank_found = rounded(scan.avg_rank, 2);
    out.avg_rank_all = rounded(scan.avg_rank_all, 2);
    out.best_rank = scan.best_rank;
    out.cost_usd = rounded(scan.cost_usd, 4);
    return out;
}

}  // namespace korvessa::db
