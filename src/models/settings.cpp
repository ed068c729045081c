/*
 * Carries the settings record to and from JSON by handing each call to the generic json functions,
 * which rely on the field table declared beside the record.
 */
#include "models/settings.hpp"

namespace korvessa::models {

std::string serialize_settings(const AppSettings& s) { return json::to_json(s); }
Result<AppSettings> deserialize_app_settings(const json::Value& v) { return json::from_value<AppSettings>(v); }
Result<AppSettings> deserialize_app_settings_value(json::Value&& v) { return json::from_value<AppSettings>(v); }
std::optional<std::size_t> app_settings_field_id(std::string_view key) {
    return json::field_index<AppSettings>(key);
}

}  // namespace korvessa::models
