/*
 * Ties the project records to the JSON codec: each function picks the record type for a template
 * that works from that type's RecordInfo, so a change to what is written or accepted belongs in
 * the field tuples, not here.
 */
#include "models/project.hpp"

namespace korvessa::models {

std::string serialize_project(const Project& p) { return json::to_json(p); }
std::string project_to_json(const std::optional<Project>& p) { return json::to_json(p); }
std::string projects_to_json(const std::vector<Project>& ps) { return json::to_json(ps); }
Result<Project> deserialize_project(const json::Value& v) { return json::from_value<Project>(v); }
Result<CreateProjectInput> deserialize_create_project_input(const json::Value& v) {
    return json::from_value<CreateProjectInput>(v);
}
std::optional<std::size_t> project_field_id(std::string_view key) { return json::field_index<Project>(key); }
std::optional<std::size_t> create_project_field_id(std::string_view key) {
    return json::field_index<CreateProjectInput>(key);
}

}  // namespace korvessa::models
