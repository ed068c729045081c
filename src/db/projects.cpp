#include "db/projects.hpp"

#include "db/scan_memo.hpp"
#include "json/codec.hpp"
#include "util/text.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korvessa::db {

namespace {

using Ranks = std::vector<std::optional<std::int32_t>>;

const std::string kSelectProject = std::string("SELECT ") + kProjectColumns + " FROM projects";

template <class T>
Result<void> read_into(const Statement& row, int col, T& out) {
    auto v = row.get<T>(col);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

std::optional<std::string> ranks_text(const std::optional<Ranks>& ranks) {
    if (!ranks) return std::nullopt;
    return json::to_json(*ranks);
}

// Readers for the compact forms that this program stores (["a","b"] and
// [3,null,5]): no parse tree for the common case. Any other form (escapes,
// spaces, signs, large numbers) is left to the full parser, which decides.
// A text of such a form is exactly what writing its items gives, so it may
// also be copied into an answer as it is.
template <class OnItem>
bool scan_plain_texts(std::string_view s, OnItem&& on_item) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
    if (s.size() == 2) return true;
    std::size_t i = 1;
    for (;;) {
        if (s[i] != '"') return false;
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != '"' && s[j] != '\\' && static_cast<unsigned char>(s[j]) >= 0x20) ++j;
        if (j >= s.size() || s[j] != '"') return false;
        std::string_view item = s.substr(i + 1, j - i - 1);
        if (!util::is_valid_utf8(item)) return false;
        on_item(item);
        i = j + 1;
        if (i + 1 == s.size()) return true;  // the closing bracket
        if (s[i] != ',') return false;
        ++i;
    }
}

template <class OnItem>
bool scan_plain_ranks(std::string_view s, OnItem&& on_item) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
    if (s.size() == 2) return true;
    std::size_t i = 1;
    for (;;) {
        if (s.substr(i, 4) == "null") {
            on_item(std::nullopt);
            i += 4;
        } else {
            std::size_t j = i;
            std::int64_t v = 0;
            while (j < s.size() && j - i < 10 && s[j] >= '0' && s[j] <= '9') v = v * 10 + (s[j++] - '0');
            if (j == i || (s[i] == '0' && j - i > 1) || v > std::numeric_limits<std::int32_t>::max()) return false;
            on_item(std::optional<std::int32_t>(static_cast<std::int32_t>(v)));
            i = j;
        }
        if (i + 1 == s.size() && s[i] == ']') return true;
        if (i >= s.size() || s[i] != ',') return false;
        ++i;
    }
}

std::optional<std::vector<std::string>> read_plain_texts(std::string_view s) {
    std::vector<std::string> out;
    if (!scan_plain_texts(s, [&](std::string_view item) { out.emplace_back(item); })) return std::nullopt;
    return out;
}

std::optional<Ranks> read_plain_ranks(std::string_view s) {
    Ranks out;
    if (!scan_plain_ranks(s, [&](std::optional<std::int32_t> r) { out.push_back(r); })) return std::nullopt;
    return out;
}

bool is_plain_texts(std::string_view s) {
    return scan_plain_texts(s, [](std::string_view) {});
}

bool is_plain_ranks(std::string_view s) {
    return scan_plain_ranks(s, [](std::optional<std::int32_t>) {});
}

std::string_view column_text(sqlite3_stmt* raw, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, col))) : std::string_view();
}

// The current row when every column holds what project_from_row reads
// without a question (keywords and ranks in their compact form): its kind.
// None sends the row through project_from_row.
std::optional<models::ProjectKind> plain_row_kind(sqlite3_stmt* raw) {
    auto is = [raw](int col, int type) { return sqlite3_column_type(raw, col) == type; };
    auto is_number = [&](int col) { return is(col, SQLITE_FLOAT) || is(col, SQLITE_INTEGER); };
    for (int col : {0, 1, 2, 6, 9, 11, 12, 13})
        if (!is(col, SQLITE_TEXT)) return std::nullopt;
    if (!(is(3, SQLITE_TEXT) || is(3, SQLITE_NULL)) || !is_number(4) || !is_number(5) || !is_number(8))
        return std::nullopt;
    if (!is(7, SQLITE_INTEGER)) return std::nullopt;
    const auto grid_size = sqlite3_column_int64(raw, 7);
    if (grid_size < std::numeric_limits<std::int32_t>::min() || grid_size > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    if (!is_plain_texts(column_text(raw, 6))) return std::nullopt;
    if (!is(10, SQLITE_NULL) && !(is(10, SQLITE_TEXT) && is_plain_ranks(column_text(raw, 10)))) return std::nullopt;
    return models::parse_project_kind_stored(column_text(raw, 13));
}

double column_number(sqlite3_stmt* raw, int col) {
    if (sqlite3_column_type(raw, col) == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(raw, col));
    return sqlite3_column_double(raw, col);
}

// A plain row as the Project record writes it, the stored compact JSON
// spliced in.
void write_plain_row(sqlite3_stmt* raw, models::ProjectKind kind, json::Writer& w) {
    w.begin_object();
    w.key("id");
    w.string(column_text(raw, 0));
    w.key("name");
    w.string(column_text(raw, 1));
    w.key("business_name");
    w.string(column_text(raw, 2));
    w.key("address");
    if (sqlite3_column_type(raw, 3) == SQLITE_NULL)
        w.null();
    else
        w.string(column_text(raw, 3));
    w.key("latitude");
    w.number(column_number(raw, 4));
    w.key("longitude");
    w.number(column_number(raw, 5));
    w.key("keywords");
    w.raw(column_text(raw, 6));
    w.key("grid_size");
    w.integer(sqlite3_column_int64(raw, 7));
    w.key("grid_spacing_meters");
    w.number(column_number(raw, 8));
    w.key("grid_shape");
    w.string(json::enum_text(models::parse_grid_shape_stored(column_text(raw, 9))));
    w.key("last_scan_ranks");
    if (sqlite3_column_type(raw, 10) == SQLITE_NULL)
        w.null();
    else
        w.raw(column_text(raw, 10));
    w.key("kind");
    w.string(json::enum_text(kind));
    w.key("created_at");
    w.string(column_text(raw, 11));
    w.key("updated_at");
    w.string(column_text(raw, 12));
    w.end_object();
}

}  // namespace

Result<models::Project> project_from_row(const Statement& row, int first) {
    models::Project p;
    // The JSON and enumeration columns first, then the plain ones in order.
    auto keywords = row.get<std::string>(first + 6);
    if (!keywords) return keywords.error();
    if (auto plain = read_plain_texts(*keywords)) {
        p.keywords = std::move(*plain);
    } else if (auto kw = json::from_text<std::vector<std::string>>(*keywords)) {
        p.keywords = std::move(*kw);
    }

    auto ranks = row.get<std::optional<std::string>>(first + 10);
    if (!ranks) return ranks.error();
    if (*ranks) {
        if (auto plain = read_plain_ranks(**ranks)) {
            p.last_scan_ranks = std::move(*plain);
        } else if (auto parsed = json::from_text<Ranks>(**ranks)) {
            p.last_scan_ranks = std::move(*parsed);
        }
    }

    auto shape = row.get<std::string>(first + 9);
    if (!shape) return shape.error();
    p.grid_shape = models::parse_grid_shape_stored(*shape);

    std::string kind;
    Result<void> r;
    (r = read_into(row, first + 0, p.id)) && (r = read_into(row, first + 1, p.name)) &&
        (r = read_into(row, first + 2, p.business_name)) && (r = read_into(row, first + 3, p.address)) &&
        (r = read_into(row, first + 4, p.latitude)) && (r = read_into(row, first + 5, p.longitude)) &&
        (r = read_into(row, first + 7, p.grid_size)) && (r = read_into(row, first + 8, p.grid_spacing_meters)) &&
        (r = read_into(row, first + 11, p.created_at)) && (r = read_into(row, first + 12, p.updated_at)) &&
        (r = read_into(row, first + 13, kind));
    if (!r) return r.error();
    p.kind = models::parse_project_kind_stored(kind);
    return p;
}

Result<std::optional<models::Project>> get_project_row(Database& db, std::string_view id) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kSelectProject + " WHERE id = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(id); !r) return r.error();
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<models::Project>{};
    auto p = project_from_row(*st);
    if (!p) return p.error();
    return std::optional<models::Project>{std::move(*p)};
}

Result<std::vector<models::Project>> project_rows(Statement& st) {
    std::vector<models::Project> out;
    for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        auto p = project_from_row(st);
        if (!p) return p.error();
        out.push_back(std::move(*p));
    }
    return out;
}

Result<std::vector<models::Project>> list_project_rows(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kSelectProject + " ORDER BY updated_at DESC");
    if (!st) return st.error();
    return project_rows(*st);
}

namespace {

// A list written once per commit: the kept text when there is one, else what
// `write` writes, kept unless it clears its flag.
template <class Write>
Result<void> write_kept(Database& db, std::string_view key, json::Writer& w, Write write) {
    const auto kept = db.kept(key);
    if (kept.text) {
        w.written(*kept.text);
        return {};
    }
    const std::size_t start = w.out().size();
    bool keep = true;
    if (auto r = write(keep); !r) return r;
    if (keep) kept.keep(w.out().substr(start));
    return {};
}

// The key of a written list: its kind and where it is written.
std::string_view rows_key(std::optional<models::ProjectKind> kind, json::Embedding embedding) {
    static constexpr std::string_view keys[2][3] = {
        {"projects", "projects:client", "projects:prospect"},
        {"projects in a string", "projects:client in a string", "projects:prospect in a string"}};
    const int k = !kind ? 0 : *kind == models::ProjectKind::client ? 1 : 2;
    return keys[embedding == json::Embedding::string ? 1 : 0][k];
}

Result<void> write_rows(Database& db, std::optional<models::ProjectKind> kind, json::Writer& w) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kSelectProject + " ORDER BY updated_at DESC");
    if (!st) return st.error();
    w.begin_array();
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        if (auto plain = plain_row_kind(st->raw())) {
            if (kind && *plain != *kind) continue;
            w.element();
            write_plain_row(st->raw(), *plain, w);
            continue;
        }
        // Any other row is read as list_project_rows reads it, and fails the
        // list as it would, whatever its kind.
        auto p = project_from_row(*st);
        if (!p) return p.error();
        if (kind && p->kind != *kind) continue;
        w.element();
        json::write(w, *p);
    }
    w.end_array();
    return {};
}

}  // namespace

// Agents ask for the list far more often than it changes: the last list
// written of each kind is kept until the next commit.
Result<void> write_project_rows(Database& db, std::optional<models::ProjectKind> kind, json::Writer& w) {
    return write_kept(db, rows_key(kind, w.embedding()), w, [&](bool&) { return write_rows(db, kind, w); });
}

Result<void> insert_project(Database& db, const models::Project& p) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(
        "INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, grid_size, "
        "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!st) return st.error();
    auto r = st->bind_all(p.id, p.name, p.business_name, p.address, p.latitude, p.longitude,
                          json::to_json(p.keywords), p.grid_size, p.grid_spacing_meters,
                          json::enum_text(p.grid_shape), ranks_text(p.last_scan_ranks), p.created_at,
                          p.updated_at, json::enum_text(p.kind));
    if (!r) return r;
    return st->exec();
}

Result<void> update_project_row(Database& db, const models::Project& p) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(
        "UPDATE projects SET name = ?2, business_name = ?3, address = ?4, latitude = ?5, longitude = ?6, "
        "keywords = ?7, grid_size = ?8, grid_spacing_meters = ?9, grid_shape = ?10, updated_at = ?11, kind = ?12 "
        "WHERE id = ?1");
    if (!st) return st.error();
    auto r = st->bind_all(p.id, p.name, p.business_name, p.address, p.latitude, p.longitude,
                          json::to_json(p.keywords), p.grid_size, p.grid_spacing_meters,
                          json::enum_text(p.grid_shape), p.updated_at, json::enum_text(p.kind));
    if (!r) return r;
    return st->exec();
}

Result<void> set_project_last_scan_ranks(Database& db, std::string_view id, const std::optional<Ranks>& ranks,
                                         const util::Clock& clock) {
    const std::string now = util::now_rfc3339(clock);
    auto conn = db.lock_connection();
    auto st = conn.prepare("UPDATE projects SET last_scan_ranks = ?2, updated_at = ?3 WHERE id = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(id, ranks_text(ranks), now); !r) return r;
    return st->exec();
}

Result<std::optional<std::string>> get_last_completed_at(Database& db, std::string_view project_id) {
    auto conn = db.read_connection();
    auto st = conn.prepare(
        "SELECT completed_at FROM scans WHERE project_id = ?1 AND completed_at IS NOT NULL "
        "ORDER BY completed_at DESC LIMIT 1");
    if (!st) return st.error();
    if (auto r = st->bind_all(project_id); !r) return r.error();
    return st->query_optional<std::string>();
}

namespace {

// Every project with its last scan time (column 14): one search of
// idx_scans_dashboard per project, in the same statement.
const std::string& projects_with_last_scan_sql() {
    static const std::string sql =
        std::string("SELECT ") + kProjectColumns +
        ", (SELECT completed_at FROM scans INDEXED BY idx_scans_dashboard WHERE "
        "scans.project_id = projects.id AND completed_at IS NOT NULL ORDER BY "
        "completed_at DESC LIMIT 1), projects.rowid, projects.updated_at FROM projects "
        "ORDER BY updated_at DESC, projects.rowid";
    return sql;
}

}  // namespace

Result<std::vector<ProjectWithLastScan>> list_projects_with_last_scan(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare(projects_with_last_scan_sql());
    if (!st) return st.error();
    std::vector<ProjectWithLastScan> out;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return out;
        auto p = project_from_row(*st);
        if (!p) return p.error();
        ProjectWithLastScan item{std::move(*p), std::nullopt, true};
        if (!st->is_null(14)) {
            auto last = st->get<std::string>(14);
            item.last_read = last.has_value();
            if (last) item.last_completed_at = std::move(*last);
        }
        out.push_back(std::move(item));
    }
}

namespace {

// The figures of a brief row from its ranks: a point not found counts as
// rank 20 in the average, which is rounded to one decimal, halves away from
// zero.
struct BriefRanks {
    std::int64_t points = 0;
    std::int64_t found = 0;
    double sum = 0;
    void add(const std::optional<std::int32_t>& r) {
        ++points;
        found += r ? 1 : 0;
        sum += r ? *r : 20;
    }
};

// One brief row, keys in byte order; `write_keywords` writes the keywords'
// array.
template <class WriteKeywords>
void write_brief_row(json::Writer& w, std::string_view id, std::string_view name, std::string_view business_name,
                     std::size_t keyword_count, WriteKeywords&& write_keywords, models::ProjectKind kind,
                     std::optional<std::string_view> last_scan_at, const BriefRanks& ranks) {
    w.begin_object();
    w.key("business_name");
    w.string(business_name);
    w.key("id");
    w.string(id);
    w.key("keyword_count");
    w.uinteger(keyword_count);
    w.key("keywords");
    write_keywords();
    w.key("kind");
    w.string(kind == models::ProjectKind::prospect ? "prospect" : "client");
    w.key("last_scan_at");
    if (last_scan_at)
        w.string(*last_scan_at);
    else
        w.null();
    if (ranks.points > 0) {
        w.key("last_scan_avg_rank");
        // Through a whole number, so that a half below zero gives 0.0, not -0.0.
        w.number(static_cast<double>(
                     static_cast<std::int64_t>(std::round(ranks.sum / static_cast<double>(ranks.points) * 10))) /
                 10);
        w.key("last_scan_found");
        w.integer(ranks.found);
        w.key("last_scan_points");
        w.integer(ranks.points);
    } else {
        w.key("last_scan_avg_rank");
        w.null();
        w.key("last_scan_found");
        w.null();
        w.key("last_scan_points");
        w.null();
    }
    w.key("name");
    w.string(name);
    w.end_object();
}

std::string_view brief_rows_key(std::optional<models::ProjectKind> kind, json::Embedding embedding) {
    static constexpr std::string_view keys[2][3] = {
        {"brief projects", "brief projects:client", "brief projects:prospect"},
        {"brief projects in a string", "brief projects:client in a string",
         "brief projects:prospect in a string"}};
    const int k = !kind ? 0 : *kind == models::ProjectKind::client ? 1 : 2;
    return keys[embedding == json::Embedding::string ? 1 : 0][k];
}

// One row of the brief list as the writer wrote it, with its place in the
// list's order (updated_at descending, then rowid).
struct BriefRow {
    std::int64_t rowid = 0;
    std::string id;
    std::string updated_at;
    std::string text;
};

// Whether `a` comes before `b` in the list.
bool listed_before(const BriefRow& a, const BriefRow& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.rowid < b.rowid;
}

// The brief list as it was last written, row by row, for a rebuild of only
// the rows whose data changed since (writes elsewhere change none of them).
struct BriefParts {
    std::mutex mutex;
    bool valid = false;            // GUARDED_BY(mutex)
    std::uint64_t generation = 0;  // GUARDED_BY(mutex); the data the rows show
    std::vector<BriefRow> rows;    // GUARDED_BY(mutex); in list order
};

// The row's rowid (column 15) and updated_at (16), which place it in the
// list; false when its time is not text (its place is then SQLite's own).
bool read_place(Statement& st, BriefRow& row) {
    sqlite3_stmt* raw = st.raw();
    if (sqlite3_column_type(raw, 16) != SQLITE_TEXT) return false;
    row.rowid = sqlite3_column_int64(raw, 15);
    row.updated_at.assign(column_text(raw, 16));
    return true;
}

const std::string& project_with_last_scan_sql() {
    static const std::string sql =
        std::string("SELECT ") + kProjectColumns +
        ", (SELECT completed_at FROM scans INDEXED BY idx_scans_dashboard WHERE "
        "scans.project_id = projects.id AND completed_at IS NOT NULL ORDER BY "
        "completed_at DESC LIMIT 1), projects.rowid, projects.updated_at FROM projects "
        "WHERE projects.rowid = ?1";
    return sql;
}

// The statement's current row, unless its kind is filtered out: the
// separator, then the row from `start` on; its project id in `id`. False in
// `whole` when its last scan time did not read.
Result<bool> write_brief_row_of(Statement& st, std::optional<models::ProjectKind> kind, json::Writer& w, bool& whole,
                                std::size_t& start, std::string& id) {
    sqlite3_stmt* raw = st.raw();
    // As list_projects_with_last_scan reads it: a time of another type
    // than text leaves the row without one.
    std::optional<std::string_view> last;
    const int last_type = sqlite3_column_type(raw, 14);
    if (last_type == SQLITE_TEXT)
        last = column_text(raw, 14);
    else if (last_type != SQLITE_NULL)
        whole = false;
    if (auto plain = plain_row_kind(raw)) {
        if (kind && *plain != *kind) return false;
        const std::string_view keywords = column_text(raw, 6);
        std::size_t keyword_count = 0;
        scan_plain_texts(keywords, [&](std::string_view) { ++keyword_count; });
        BriefRanks ranks;
        if (sqlite3_column_type(raw, 10) != SQLITE_NULL)
            scan_plain_ranks(column_text(raw, 10), [&](std::optional<std::int32_t> r) { ranks.add(r); });
        w.element();
        start = w.out().size();
        id.assign(column_text(raw, 0));
        write_brief_row(w, column_text(raw, 0), column_text(raw, 1), column_text(raw, 2), keyword_count,
                        [&] { w.raw(keywords); }, *plain, last, ranks);
        return true;
    }
    auto p = project_from_row(st);
    if (!p) return p.error();
    if (kind && p->kind != *kind) return false;
    BriefRanks ranks;
    if (p->last_scan_ranks)
        for (const auto& r : *p->last_scan_ranks) ranks.add(r);
    w.element();
    start = w.out().size();
    id = p->id;
    write_brief_row(
        w, p->id, p->name, p->business_name, p->keywords.size(),
        [&] {
            w.begin_array();
            for (const auto& k : p->keywords) {
                w.element();
                w.string(k);
            }
            w.end_array();
        },
        p->kind, last, ranks);
    return true;
}

// Writes the rows, each also into `parts`; false in `whole` when some last
// scan time did not read.
Result<void> write_brief_rows(Database& db, std::optional<models::ProjectKind> kind, json::Writer& w, bool& whole,
                              BriefParts& parts) {
    parts.valid = false;
    parts.rows.clear();
    auto conn = db.read_connection();
    auto st = conn.prepare(projects_with_last_scan_sql());
    if (!st) return st.error();
    w.begin_array();
    std::string id;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        std::size_t start = 0;
        auto written = write_brief_row_of(*st, kind, w, whole, start, id);
        if (!written) return written.error();
        if (!*written) continue;
        BriefRow kept{0, id, {}, w.out().substr(start)};
        if (!read_place(*st, kept)) whole = false;
        parts.rows.push_back(std::move(kept));
    }
    w.end_array();
    return {};
}

// Rewrites the rows of the projects that changed or whose scan rows changed,
// each moved to its place in the list (a new project added, one of another
// kind now taken out); false when a row cannot be rewritten alone (the
// caller rebuilds the list).
Result<bool> refresh_brief_parts(Database& db, std::optional<models::ProjectKind> kind,
                                 json::Embedding embedding, BriefParts& parts,
                                 const Database::ListChanges& changes) {
    std::vector<std::int64_t> projects = changes.project_rows;
    auto conn = db.read_connection();
    if (!changes.scan_rows.empty()) {
        auto st = conn.prepare(
            "SELECT projects.rowid FROM scans JOIN projects ON projects.id = scans.project_id "
            "WHERE scans.rowid = ?1");
        if (!st) return st.error();
        for (const auto rowid : changes.scan_rows) {
            st->reset();
            if (auto r = st->bind_all(rowid); !r) return r.error();
            auto project = st->query_optional<std::int64_t>();
            if (!project) return project.error();
            if (!*project) return false;  // gone, or no project to name
            projects.push_back(**project);
        }
    }
    std::sort(projects.begin(), projects.end());
    projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
    if (projects.empty()) return true;
    auto st = conn.prepare(project_with_last_scan_sql());
    if (!st) return st.error();
    for (const auto rowid : projects) {
        auto old = std::find_if(parts.rows.begin(), parts.rows.end(),
                                [rowid](const BriefRow& r) { return r.rowid == rowid; });
        const auto drop_old = [&] {
            if (old != parts.rows.end()) parts.rows.erase(old);
            old = parts.rows.end();
        };
        st->reset();
        if (auto r = st->bind_all(rowid); !r) return r.error();
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) {  // deleted
            drop_old();
            continue;
        }
        std::string out;
        json::Writer w(out, embedding);
        bool whole = true;
        std::size_t start = 0;
        std::string id;
        auto written = write_brief_row_of(*st, kind, w, whole, start, id);
        if (!written) return written.error();
        if (!whole) return false;
        if (!*written) {  // of another kind
            drop_old();
            continue;
        }
        BriefRow fresh{0, std::move(id), {}, out.substr(start)};
        if (!read_place(*st, fresh)) return false;
        // Most writes leave the row where it was (a stored point, a rename).
        if (old != parts.rows.end() && (old == parts.rows.begin() || listed_before(*(old - 1), fresh)) &&
            (old + 1 == parts.rows.end() || listed_before(fresh, *(old + 1)))) {
            *old = std::move(fresh);
            continue;
        }
        drop_old();
        const auto at = std::find_if(parts.rows.begin(), parts.rows.end(),
                                     [&](const BriefRow& r) { return listed_before(fresh, r); });
        parts.rows.insert(at, std::move(fresh));
    }
    return true;
}

}  // namespace

// The list is kept until the next commit; after one, only the rows of the
// projects it changed, or whose scans it changed, are written again (a log
// entry changes none), unless it deleted one.
Result<void> write_brief_project_rows(Database& db, std::optional<models::ProjectKind> kind, json::Writer& w) {
    const std::string_view key = brief_rows_key(kind, w.embedding());
    const auto kept = db.kept(key);
    if (kept.text) {
        w.written(*kept.text);
        return {};
    }
    auto parts = db.attachment<BriefParts>(std::string(key) + " in parts",
                                           [] { return std::make_shared<BriefParts>(); });
    std::lock_guard lock(parts->mutex);
    const std::size_t start = w.out().size();
    bool rebuilt = false;
    // Without a look for outside commits the journal may not name every change.
    if (kept.looked() && parts->valid && parts->generation <= kept.generation()) {
        const auto changes = db.list_changes_since(parts->generation, kept.generation());
        if (changes.known) {
            auto fresh = refresh_brief_parts(db, kind, w.embedding(), *parts, changes);
            if (!fresh) return fresh.error();
            if (*fresh) {
                w.begin_array();
                for (const auto& row : parts->rows) {
                    w.element();
                    w.written(row.text);
                }
                w.end_array();
                rebuilt = true;
            }
        }
    }
    if (!rebuilt) {
        w.out().resize(start);
        bool whole = true;
        if (auto r = write_brief_rows(db, kind, w, whole, *parts); !r) {
            parts->valid = false;
            return r;
        }
        if (!whole) {
            parts->valid = false;
            return {};
        }
    }
    parts->valid = true;
    parts->generation = kept.generation();
    kept.keep(w.out().substr(start));
    return {};
}

std::shared_ptr<const std::string> kept_project_rows(Database& db, std::optional<models::ProjectKind> kind,
                                                     bool brief, json::Embedding embedding) {
    return db.kept(brief ? brief_rows_key(kind, embedding) : rows_key(kind, embedding)).text;
}

Result<std::vector<std::string>> delete_project_cascade(Database& db, std::string_view id) {
    auto conn = db.lock_connection();
    auto tx = conn.begin();
    if (!tx) return tx.error();

    auto count_st = conn.prepare(
        "SELECT COUNT(*) FROM reports WHERE project_id = ?1 AND status IN ('queued','collecting')");
    if (!count_st) return count_st.error();
    if (auto r = count_st->bind_all(id); !r) return r.error();
    auto busy = count_st->query_single<std::int64_t>();
    if (!busy) return busy.error();
    if (*busy > 0) {
        return Error("This project has " + std::to_string(*busy) + " report" + (*busy == 1 ? "" : "s") +
                     " still queued or collecting. Wait for collection to finish before deleting the project.");
    }

    std::vector<std::string> report_ids;
    {
        auto ids = conn.prepare("SELECT id FROM reports WHERE project_id = ?1");
        if (!ids) return ids.error();
        if (auto r = ids->bind_all(id); !r) return r.error();
        for (;;) {
            auto row = ids->step();
            if (!row) return row.error();
            if (!*row) break;
            auto rid = ids->get<std::string>(0);
            if (!rid) return rid.error();
            report_ids.push_back(std::move(*rid));
        }
    }

    auto del = conn.prepare("DELETE FROM projects WHERE id = ?1");
    if (!del) return del.error();
    if (auto r = del->bind_all(id); !r) return r.error();
    if (auto r = del->exec(); !r) return r.error();
    if (auto r = tx->commit(); !r) return r.error();
    scan_memo(db).drop_all();  // its scans went with it
    return report_ids;
}

}  // namespace korvessa::db
