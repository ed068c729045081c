#pragma once
// Front-end commands of the system log: "get_logs" and "clear_logs".
#include "db/database.hpp"
#include "json/writer.hpp"

#include <string>

namespace korvessa::commands {

// Arguments (all optional, null = absent): category, severity, search (texts),
// limit (default 100), offset (default 0). Answers the JSON array of entries,
// newest first. Blocks on the database: run it off the async threads.
Result<std::string> get_logs(db::Database& db, const json::Value& args);

// No arguments. Empties the log; answers "null".
Result<std::string> clear_logs(db::Database& db, const json::Value& args);

}  // namespace korvessa::commands

#include "app/dispatcher.hpp"

namespace korvessa::commands {
// get_logs and clear_logs on the dispatcher.
Result<void> register_log_commands(app::Dispatcher& dispatcher);
}  // namespace korvessa::commands
