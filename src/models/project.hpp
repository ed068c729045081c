/*
 * Holds the full project record and the smaller input for making one, together with the tables
 * that tie their members to JSON keys. The conversion functions rely on a record's RecordInfo for
 * its JSON form, while SchemaInfo supplies explanatory text for single keys. A member added to a
 * struct also needs an entry in the field tuple before it can take part in JSON; the defaulted
 * comparison picks it up by itself.
 */
#pragma once
// A tracked business location and what a creator gives for a new one.
#include "models/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::models {

struct Project {
    std::string id;
    std::string name;
    std::string business_name;
    std::optional<std::string> address;
    double latitude = 0;
    double longitude = 0;
    std::vector<std::string> keywords;
    std::int32_t grid_size = 0;
    double grid_spacing_meters = 0;
    GridShape grid_shape = GridShape::square;
    // Absence has two levels: the outer optional stands for a project without a rank list, an
    // inner one for a single entry without a rank. Thus {3, nullopt, 12} is written as
    // [3,null,12], whereas an empty outer optional is written as null.
    std::optional<std::vector<std::optional<std::int32_t>>> last_scan_ranks;
    ProjectKind kind = ProjectKind::client;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const Project&, const Project&) = default;
};

// Lacks id, last_scan_ranks and the two timestamps of Project. The grid settings and kind are
// optional, so "not given" stays distinct from a chosen value such as square.
struct CreateProjectInput {
    std::string name;
    std::string business_name;
    std::optional<std::string> address;
    double latitude = 0;
    double longitude = 0;
    std::vector<std::string> keywords;
    std::optional<std::int32_t> grid_size;
    std::optional<double> grid_spacing_meters;
    std::optional<GridShape> grid_shape;
    std::optional<ProjectKind> kind;
    friend bool operator==(const CreateProjectInput&, const CreateProjectInput&) = default;
};

std::string serialize_project(const Project& p);
std::string project_to_json(const std::optional<Project>& p);
std::string projects_to_json(const std::vector<Project>& ps);
Result<Project> deserialize_project(const json::Value& v);
Result<CreateProjectInput> deserialize_create_project_input(const json::Value& v);
std::optional<std::size_t> project_field_id(std::string_view key);
std::optional<std::size_t> create_project_field_id(std::string_view key);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::Project> {
    using T = models::Project;
    static constexpr std::string_view name = "Project";
    // A payload without "kind" keeps the member's initial value, so changing the initializer in
    // the struct also changes how such payloads read.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("business_name", &T::business_name),
        field("address", &T::address), field("latitude", &T::latitude), field("longitude", &T::longitude),
        field("keywords", &T::keywords), field("grid_size", &T::grid_size),
        field("grid_spacing_meters", &T::grid_spacing_meters), field("grid_shape", &T::grid_shape),
        field("last_scan_ranks", &T::last_scan_ranks), field_or_default("kind", &T::kind),
        field("created_at", &T::created_at), field("updated_at", &T::updated_at));
};
template <>
struct RecordInfo<models::CreateProjectInput> {
    using T = models::CreateProjectInput;
    static constexpr std::string_view name = "CreateProjectInput";
    // A missing "kind" leaves an empty optional here, not client, so the code that consumes the
    // input has to turn absence into the default.
    static constexpr auto fields = std::make_tuple(
        field("name", &T::name), field("business_name", &T::business_name), field("address", &T::address),
        field("latitude", &T::latitude), field("longitude", &T::longitude), field("keywords", &T::keywords),
        field("grid_size", &T::grid_size), field("grid_spacing_meters", &T::grid_spacing_meters),
        field("grid_shape", &T::grid_shape), field_or_default("kind", &T::kind));
};
template <>
struct SchemaInfo<models::Project> {
    static constexpr std::array fields = {
        FieldDoc{"kind", "Client (default) or prospect; payloads without it read as client."},
    };
};
template <>
struct SchemaInfo<models::CreateProjectInput> {
    static constexpr std::array fields = {
        FieldDoc{"kind", "Client (default) or prospect."},
    };
};
}  // namespace korvessa::json
