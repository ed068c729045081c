#include "app/settings_service.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>

#include "app/web_url.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "json/node.hpp"
#include "models/settings.hpp"
#include "platform/folders.hpp"
#include "util/export_paths.hpp"
#include "util/text.hpp"

namespace korvessa::app {

namespace {

std::string one_of_or(const std::string& value, std::initializer_list<std::string_view> kept,
                      std::string_view fallback) {
    for (auto k : kept)
        if (value == k) return value;
    return std::string(fallback);
}

}  // namespace

std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Set by agents as much as by the user, and printed in every report:
    // cleaned like outside text.
    std::string clean = util::clean_outside_text(*text, kContactTextMaxChars);
    if (clean.empty()) return std::nullopt;
    return clean;
}

models::AppSettings sanitize_settings(models::AppSettings s) {
    const std::int32_t given_concurrency = s.concurrency;
    s.concurrency = std::clamp(s.concurrency, 1, 3);

    const std::uint64_t min_floor = given_concurrency <= 1 ? 2000 : given_concurrency == 2 ? 3000 : 4500;
    s.min_delay_ms = std::max(s.min_delay_ms, min_floor);
    // Saturating: a minimum near the top of the range must not wrap the maximum to a small value.
    const std::uint64_t max_floor = s.min_delay_ms > std::numeric_limits<std::uint64_t>::max() - 1000
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : s.min_delay_ms + 1000;
    s.max_delay_ms = std::max(s.max_delay_ms, max_floor);

    s.dataforseo_mode = one_of_or(s.dataforseo_mode, {"priority", "standard"}, "live");
    s.keep_last_scans_per_keyword = std::clamp<std::int64_t>(s.keep_last_scans_per_keyword, 0, 100);
    s.date_format = one_of_or(s.date_format, {"mdy", "dmy", "ymd"}, "system");
    s.time_format = one_of_or(s.time_format, {"12h", "24h"}, "system");
    s.distance_unit = one_of_or(s.distance_unit, {"imperial"}, "metric");
    s.week_start = one_of_or(s.week_start, {"monday"}, "sunday");

    // A chosen folder that does not exist yet is kept: the first export
    // creates it. One the export-folder rules refuse (a row stored before
    // they applied, or a folder that since became a link elsewhere) is no
    // choice: exports go to the default folder.
    if (auto chosen = platform::usable_export_folder(s.download_path))
        s.download_path = chosen->string();
    else
        s.download_path.reset();
    // The system calls would read a browser path with a NUL as another file,
    // and a relative one as a file of whatever folder the program runs in.
    if (s.chrome_path && !util::is_blank_unicode(*s.chrome_path)) {
        std::string path = util::trim_unicode(*s.chrome_path);
        if (util::check_path_text(path) && util::is_absolute_path_text(path))
            s.chrome_path = std::move(path);
        else
            s.chrome_path.reset();
    } else if (s.chrome_path && !util::check_path_text(*s.chrome_path)) {
        s.chrome_path.reset();
    }
    if (s.dataforseo_monthly_cap_usd &&
        (!std::isfinite(*s.dataforseo_monthly_cap_usd) || *s.dataforseo_monthly_cap_usd < 0.0))
        s.dataforseo_monthly_cap_usd.reset();

    s.map_logo_mode = one_of_or(s.map_logo_mode, {"hidden", "custom"}, "default");
    if (s.white_label_logo &&
        !(s.white_label_logo->starts_with("data:image/") && s.white_label_logo->size() >= 11 &&
          s.white_label_logo->size() <= kWhiteLabelLogoMaxBytes))
        s.white_label_logo.reset();
    if (s.map_logo_mode == "custom" && !s.white_label_logo) s.map_logo_mode = "default";

    s.report_contact_name = normalize_optional_text(s.report_contact_name);
    s.report_contact_phone = normalize_optional_text(s.report_contact_phone);
    s.report_contact_url = normalize_optional_text(s.report_contact_url);
    if (s.report_contact_url && !is_web_url(*s.report_contact_url)) s.report_contact_url.reset();
    return s;
}

namespace {

Result<models::AppSettings> store_settings(db::Database& db, const models::AppSettings& settings) {
    models::AppSettings clean = sanitize_settings(settings);
    if (auto r = db::save_settings(db, clean); !r) return r.error();
    db::write_system_log(db, models::LogCategory::system, models::LogSeverity::info, "settings_updated",
                         "Settings updated");
    clean.mcp_token.reset();
    return clean;
}

}  // namespace

Result<void> check_settings_paths(const models::AppSettings& s) {
    if (s.chrome_path) {
        if (auto clean = util::check_path_text(*s.chrome_path); !clean)
            return Error(std::string(kChromePathLabel) + ": " + clean.error().message);
        const std::string path = util::trim_unicode(*s.chrome_path);
        if (!path.empty() && !util::is_absolute_path_text(path))
            return Error(std::string(kChromePathLabel) +
                         ": the browser must be given by its absolute path (got " + path + ")");
    }
    if (s.download_path) {
        const std::string folder = util::trim_unicode(*s.download_path);
        // Blank is the way back to the default folder.
        if (!folder.empty())
            if (auto checked = platform::validate_export_folder(folder); !checked)
                return Error(std::string(kExportFolderLabel) + ": " + checked.error().message);
    }
    return {};
}

Result<models::AppSettings> apply_settings_update(db::Database& db, const models::AppSettings& settings) {
    if (auto paths = check_settings_paths(settings); !paths) return paths.error();
    return store_settings(db, settings);
}

namespace {

bool is_kept_field(std::string_view key) {
    return std::find(std::begin(kAgentKeptFields), std::end(kAgentKeptFields), key) !=
           std::end(kAgentKeptFields);
}

// What of `sent` did not arrive in `stored` as sent; the kept fields are
// judged against what the settings show (`shown`), so that echoing the
// settings back lists nothing.
std::vector<NotApplied> fields_not_applied(const models::AppSettings& sent, const models::AppSettings& shown,
                                           const models::AppSettings& stored) {
    const json::Value sent_json = json::Value::parse(models::serialize_settings(sent));
    const json::Value shown_json = json::Value::parse(models::serialize_settings(shown));
    const json::Value stored_json = json::Value::parse(models::serialize_settings(stored));
    std::vector<NotApplied> out;
    for (const auto& [key, value] : sent_json.items()) {
        if (key == "mcp_token") {
            if (!value.is_null()) out.push_back({key, "ignored"});
            continue;
        }
        if (is_kept_field(key)) {
            if (value != shown_json.value(key, json::Value())) out.push_back({key, "window only"});
            continue;
        }
        const json::Value kept = stored_json.value(key, json::Value());
        if (value == kept) continue;
        if (value.is_number() && kept.is_number())
            out.push_back({key, "clamped"});
        else if (kept.is_null() || (kept.is_string() && kept.get<std::string>().empty()))
            out.push_back({key, "ignored"});
        else
            out.push_back({key, "normalized"});
    }
    return out;
}

}  // namespace

Result<AgentSettingsUpdate> apply_agent_settings_update(db::Database& db, models::AppSettings settings) {
    auto stored = db::load_settings(db);
    if (!stored) return stored.error();
    // Compared with what get_settings shows, so that echoing it back is no change.
    const models::AppSettings shown = sanitize_settings(*stored);
    const models::AppSettings sent = settings;
    settings.download_path = std::move(stored->download_path);
    settings.dataforseo_monthly_cap_usd = stored->dataforseo_monthly_cap_usd;
    settings.chrome_path = std::move(stored->chrome_path);
    // The paths are the stored ones, not the agent's: one stored before the
    // path rules applied is dropped by the normalisation, not refused.
    auto saved = store_settings(db, settings);
    if (!saved) return saved.error();
    AgentSettingsUpdate out;
    out.stored = std::move(*saved);
    out.not_applied = fields_not_applied(sent, shown, out.stored);
    return out;
}

Result<models::AppSettings> fetch_settings(db::Database& db) {
    auto stored = db::load_settings(db);
    if (!stored) return stored.error();
    models::AppSettings clean = sanitize_settings(std::move(*stored));
    clean.mcp_token.reset();
    return clean;
}

}  // namespace korvessa::app
