/*
 * Picks one of three SELECTs by order and cursor, binds its values and has project_rows read every
 * row, where the first error discards the page.
 */
#include "db/project_pages.hpp"

#include <string>

#include "db/projects.hpp"

namespace korvessa::db {

Result<std::vector<models::Project>> list_project_page(Database& db, ProjectPageOrder order,
                                                       std::optional<std::string_view> after,
                                                       std::int64_t limit) {
    // `after` is ignored for the recent order; SQLite takes a negative limit as no limit.
    std::string sql = std::string("SELECT ") + kProjectColumns + " FROM projects";
    if (order == ProjectPageOrder::recent)
        sql += " ORDER BY updated_at DESC, id LIMIT ?1";
    else if (after)
        sql += " WHERE id > ?2 ORDER BY id LIMIT ?1";
    else
        sql += " ORDER BY id LIMIT ?1";
    auto conn = db.read_connection();
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    // This condition must match the branches above: only the WHERE form has a ?2 to bind.
    Result<void> bound =
        (order == ProjectPageOrder::id && after) ? st->bind_all(limit, *after) : st->bind_all(limit);
    if (!bound) return bound.error();
    return project_rows(*st);
}

}  // namespace korvessa::db
