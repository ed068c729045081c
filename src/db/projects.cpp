#include "db/projects.hpp"

#include "json/codec.hpp"
#include "util/text.hpp"

#include <limits>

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
std::optional<std::vector<std::string>> read_plain_texts(std::string_view s) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return std::nullopt;
    std::vector<std::string> out;
    if (s.size() == 2) return out;
    std::size_t i = 1;
    for (;;) {
        if (s[i] != '"') return std::nullopt;
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != '"' && s[j] != '\\' && static_cast<unsigned char>(s[j]) >= 0x20) ++j;
        if (j >= s.size() || s[j] != '"') return std::nullopt;
        std::string_view item = s.substr(i + 1, j - i - 1);
        if (!util::is_valid_utf8(item)) return std::nullopt;
        out.emplace_back(item);
        i = j + 1;
        if (i + 1 == s.size()) return out;  // the closing bracket
        if (s[i] != ',') return std::nullopt;
        ++i;
    }
}

std::optional<Ranks> read_plain_ranks(std::string_view s) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return std::nullopt;
    Ranks out;
    if (s.size() == 2) return out;
    std::size_t i = 1;
    for (;;) {
        if (s.substr(i, 4) == "null") {
            out.emplace_back(std::nullopt);
            i += 4;
        } else {
            std::size_t j = i;
            std::int64_t v = 0;
            while (j < s.size() && j - i < 10 && s[j] >= '0' && s[j] <= '9') v = v * 10 + (s[j++] - '0');
            if (j == i || (s[i] == '0' && j - i > 1) || v > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            out.emplace_back(static_cast<std::int32_t>(v));
            i = j;
        }
        if (i + 1 == s.size() && s[i] == ']') return out;
        if (i >= s.size() || s[i] != ',') return std::nullopt;
        ++i;
    }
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

Result<std::vector<models::Project>> list_project_rows(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kSelectProject + " ORDER BY updated_at DESC");
    if (!st) return st.error();
    std::vector<models::Project> out;
    for (;;) {
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) break;
        auto p = project_from_row(*st);
        if (!p) return p.error();
        out.push_back(std::move(*p));
    }
    return out;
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
    return report_ids;
}

}  // namespace korvessa::db
