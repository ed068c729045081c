#pragma once
// The project list in pieces, so that a long one reaches the screen a page
// at a time instead of in one large answer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "models/project.hpp"

namespace korvessa::db {

enum class ProjectPageOrder {
    // The most recently updated first (ties by id): the top of the list as
    // list_project_rows orders it.
    recent,
    // By id, from just after `after`: a walk over every project that no
    // update moves a row in or out of, so no project is read twice or missed.
    id,
};

// At most `limit` projects (read as list_project_rows reads them) in `order`;
// with ProjectPageOrder::id, those whose id sorts after `after` when given.
Result<std::vector<models::Project>> list_project_page(Database& db, ProjectPageOrder order,
                                                       std::optional<std::string_view> after,
                                                       std::int64_t limit);

}  // namespace korvessa::db
