#pragma once
// The single settings row (id 1) and the record it maps to.
#include "db/database.hpp"
#include "models/settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::db {

// Reads the 28 settings columns in the order of load_settings' SELECT. NULLs
// take the column defaults; unknown enumeration texts fall back; the four
// flags read any non-integer as their default.
Result<models::AppSettings> settings_from_row(const Statement& row);

Result<models::AppSettings> load_settings(Database& db);
// Writes every field except mcp_token (which only set_mcp_token changes).
Result<void> save_settings(Database& db, const models::AppSettings& s);
Result<std::optional<std::string>> get_mcp_token(Database& db);
Result<void> set_mcp_token(Database& db, std::string_view token);
Result<void> set_close_action_setting(Database& db, models::CloseAction action);

// The DataForSEO login and password that older versions kept in the row.
struct LegacyDataForSeoColumns {
    std::optional<std::string> login;
    std::optional<std::string> password;
};
Result<LegacyDataForSeoColumns> read_legacy_dataforseo_columns(Database& db);
Result<void> clear_legacy_dataforseo_columns(Database& db);

// Leaves no trace of cleared values on disk: checkpoints and empties the
// write-ahead log, rebuilds the file, then empties the log again (VACUUM in
// WAL mode writes the rebuilt pages to the log first).
Result<void> scrub_database_file(Database& db);

}  // namespace korvessa::db
