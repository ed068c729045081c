/*
 * Holds the application's settings as one plain value and, beside it, the table that ties each
 * JSON key to its member. Member initializers supply the defaults, so a default-constructed record
 * is already complete. The RecordInfo specialization has to be declared before the json templates
 * are first used with this type, and keeping it in the same header ensures that. The two lists are
 * kept in step by hand: a new setting needs a member and a table entry.
 */
#pragma once
// The single settings record with its defaults.
#include "models/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvessa::models {

struct AppSettings {
    // An optional member keeps "not set" apart from an empty string.
    std::optional<std::string> chrome_path;
    std::optional<std::string> download_path;
    std::int32_t default_grid_size = 7;
    double default_grid_spacing = 1000.0;
    std::uint64_t min_delay_ms = 0;
    std::uint64_t max_delay_ms = 0;
    std::int32_t concurrency = 1;
    std::string map_theme;
    bool auto_export_image = false;
    bool ignore_sponsored = false;
    GridShape default_grid_shape = GridShape::square;
    std::optional<std::string> mcp_token;
    CloseAction close_action = CloseAction::ask;
    bool dataforseo_enabled = false;
    std::string dataforseo_mode = "live";
    std::int64_t keep_last_scans_per_keyword = 0;
    std::string map_logo_mode = "default";
    std::optional<std::string> white_label_logo;
    std::optional<std::string> report_contact_name;
    std::optional<std::string> report_contact_phone;
    std::optional<std::string> report_contact_url;
    // Empty and 0.0 are different values here, so test for presence before reading the number.
    std::optional<double> dataforseo_monthly_cap_usd;
    bool notify_scan_finished = true;
    MissedScheduleAction missed_schedule_action = MissedScheduleAction::ask;
    // A plain string, like the three after it, so the type itself does not limit the value to
    // known choices.
    std::string date_format = "system";
    std::string time_format = "system";
    std::string distance_unit = "metric";
    std::string week_start = "sunday";
    // Compares every member, so a new one takes part without an edit here. A NaN in a double
    // member makes a record unequal even to its own copy.
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

std::string serialize_settings(const AppSettings& s);
Result<AppSettings> deserialize_app_settings(const json::Value& v);
Result<AppSettings> deserialize_app_settings_value(json::Value&& v);
std::optional<std::size_t> app_settings_field_id(std::string_view key);

}  // namespace korvessa::models

namespace korvessa::json {
// The order of the entries matters as well as their keys: the array form goes by position, so a
// new setting belongs at the end, as field_or_default, to leave the earlier positions unchanged.
template <>
struct RecordInfo<models::AppSettings> {
    using T = models::AppSettings;
    static constexpr std::string_view name = "AppSettings";
    // The first twelve are needed in the array form; the rest take defaults.
    static constexpr auto fields = std::make_tuple(
        field("chrome_path", &T::chrome_path), field("download_path", &T::download_path),
        field("default_grid_size", &T::default_grid_size), field("default_grid_spacing", &T::default_grid_spacing),
        field("min_delay_ms", &T::min_delay_ms), field("max_delay_ms", &T::max_delay_ms),
        field("concurrency", &T::concurrency), field("map_theme", &T::map_theme),
        field("auto_export_image", &T::auto_export_image), field("ignore_sponsored", &T::ignore_sponsored),
        field("default_grid_shape", &T::default_grid_shape), field("mcp_token", &T::mcp_token),
        field_or_default("close_action", &T::close_action),
        field_or_default("dataforseo_enabled", &T::dataforseo_enabled),
        field_or_default("dataforseo_mode", &T::dataforseo_mode),
        field_or_default("keep_last_scans_per_keyword", &T::keep_last_scans_per_keyword),
        field_or_default("map_logo_mode", &T::map_logo_mode),
        field_or_default("white_label_logo", &T::white_label_logo),
        field_or_default("report_contact_name", &T::report_contact_name),
        field_or_default("report_contact_phone", &T::report_contact_phone),
        field_or_default("report_contact_url", &T::report_contact_url),
        field_or_default("dataforseo_monthly_cap_usd", &T::dataforseo_monthly_cap_usd),
        field_or_default("notify_scan_finished", &T::notify_scan_finished),
        field_or_default("missed_schedule_action", &T::missed_schedule_action),
        field_or_default("date_format", &T::date_format), field_or_default("time_format", &T::time_format),
        field_or_default("distance_unit", &T::distance_unit), field_or_default("week_start", &T::week_start));
};
}  // namespace korvessa::json
