#pragma once
// The settings rules shared by the front-end commands and the MCP tools: the
// record is normalised before every save and whenever it is handed out.
#include "db/database.hpp"
#include "models/settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::app {

inline constexpr std::size_t kContactTextMaxChars = 120;
inline constexpr std::size_t kWhiteLabelLogoMaxBytes = 1'398'165;  // a 1 MiB image as a Base64 data URL

// The settings' names for the two paths, as the settings page shows them.
inline constexpr std::string_view kChromePathLabel = "Chrome Executable Path";
inline constexpr std::string_view kExportFolderLabel = "Export folder";

// Absent, or the text cleaned like outside text (util::clean_outside_text:
// controls and bidirectional overrides removed, line breaks and tabs made a
// space, trimmed) and cut to its first 120 code points; a blank text becomes
// absent.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);

// The normalised copy: concurrency 1..3; the delay floors of the concurrency
// as given (2000, 3000 or 4500 ms) and max >= min + 1000; the known texts of
// the mode, formats, unit, week start and logo mode, anything else their
// default; retention 0..100; a download folder only when it passes the
// export-folder rules (it need not exist yet); a browser path only as an
// absolute path without control characters (trimmed; blank kept); a cap
// only when finite and not negative; a logo only as a "data:image/" URL of
// 11 to 1,398,165 bytes ("custom" without one falls back to "default"); the
// contact texts trimmed and cut, the website kept only as an http(s) address.
// Every other field, the MCP token included, is unchanged.
models::AppSettings sanitize_settings(models::AppSettings s);

// Refuses a browser path with a control character or, when not blank, one
// that is not absolute (the program would look for it in whatever folder it
// was started from), and a non-blank export
// folder that the export-folder rules refuse (the rules of a typed folder:
// absolute, no "..", inside the user's own folders and outside hidden and
// program folders), each with the rule's text after the setting's label.
Result<void> check_settings_paths(const models::AppSettings& settings);

// Refuses what check_settings_paths refuses (nothing is stored then); else
// normalises, stores every field but the MCP token, writes the system-log
// entry "settings_updated" and returns the record as stored (without the
// token: the stored one did not change and is never handed out). A failed
// save returns the database error's text; nothing is stored or logged then.
Result<models::AppSettings> apply_settings_update(db::Database& db, const models::AppSettings& settings);

// The fields an agent's full replace never applies, in declaration order.
inline constexpr std::string_view kAgentKeptFields[] = {"chrome_path", "download_path", "dataforseo_monthly_cap_usd"};

// A sent field that was not stored as sent, and why: "window only" (one of
// kAgentKeptFields), "ignored" (the MCP token, or a value the rules drop),
// "clamped" (a number brought into its range) or "normalized" (a text or
// choice stored in its normal form).
struct NotApplied {
    std::string field;
    std::string_view reason;
    friend bool operator==(const NotApplied&, const NotApplied&) = default;
};

struct AgentSettingsUpdate {
    models::AppSettings stored;  // as apply_settings_update returns it
    // Every sent field whose stored value differs from the one sent, by field
    // name; a sent MCP token always (its stored value is
    // never compared, so the answer tells nothing about it).
    std::vector<NotApplied> not_applied;
};

// An agent's full replace: as apply_settings_update, but the export folder,
// the monthly DataForSEO spend cap and the browser program keep their stored
// values whatever was sent (an agent must not choose where files go, what may
// be spent, or which program the app runs). Stored paths that the path
// rules refuse are dropped, not refused.
Result<AgentSettingsUpdate> apply_agent_settings_update(db::Database& db, models::AppSettings settings);

// The stored settings, normalised, with the MCP token cleared.
Result<models::AppSettings> fetch_settings(db::Database& db);

}  // namespace korvessa::app
