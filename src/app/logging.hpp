#pragma once
// The application logger: diagnostic lines with a bracketed component prefix
// ("[Startup] ...") to standard error and, once started, to a daily file in
// the data folder's "logs" folder. Every line is scrubbed of registered
// secrets (app/secrets.hpp) before it reaches either output.
#include "util/error.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::app {

inline constexpr std::chrono::seconds kLogRetention{7'776'000};  // 90 days

// Installs the default logger: standard error plus logs_dir/korvessa_YYYY-MM-DD.log
// (created when missing). On failure the logger keeps standard error only.
// The folder is kept at 0700 and its files at 0600; wider ones are narrowed,
// each with a log line.
Result<void> start_file_logging(const std::filesystem::path& logs_dir);

// Narrows a folder or regular file of this user to `mode` when others have
// more (links and other users' files are left alone). Returns the log line
// to write when it was too open, else nothing.
std::optional<std::string> make_private(const std::filesystem::path& path, unsigned mode);

// Standard error only (before the data folder is known, and in tests).
void start_console_logging();

// Deletes the regular files of logs_dir last written before now - max_age.
// Returns how many were deleted; unreadable entries are skipped.
std::size_t prune_log_files(const std::filesystem::path& logs_dir, std::filesystem::file_time_type now,
                            std::chrono::seconds max_age = kLogRetention);

void log_info(std::string_view line);
void log_warn(std::string_view line);
void log_error(std::string_view line);

}  // namespace korvessa::app
