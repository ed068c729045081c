#pragma once
// Input schemas of the MCP parameter records: JSON Schema 2020-12 generated
// from the records' declarations (params.hpp, param_docs.hpp), one per
// record, made on first use and shared read-only afterwards.
//
// A field is required unless it is optional or has a default; nested records
// and enumerations live under "$defs"; the root has "$schema" and no title.
#include "json/schema.hpp"
#include "mcp/tools/param_docs.hpp"

#include <memory>
#include <string>
#include <type_traits>

namespace korvessa::mcp {

namespace schema_detail {

template <class T, class Desc>
void add_param_field(json::SchemaGenerator& gen, const Desc& f, json::Value& properties, json::Value& required) {
    using M = typename Desc::Member;
    json::Value s;
    if constexpr (std::is_same_v<M, json::Value>) {
        s = json::Value::object();  // any JSON value: no "type"
    } else if constexpr (std::is_same_v<M, std::optional<Count>>) {
        s = json::Value{{"format", "uint"}, {"minimum", 0}, {"type", json::Value::array({"integer", "null"})}};
    } else {
        s = gen.template subschema_for<M>();
    }
    if (auto d = json::schema_detail::field_description<T>(f.key); !d.empty()) s["description"] = std::string(d);
    if (f.has_default) {
        const T fresh{};
        s["default"] = json::parse_value(json::to_json(fresh.*(f.member))).value();
    }
    const std::string key(f.key);
    properties[key] = std::move(s);
    if (!f.has_default && !json::is_optional<M>::value) required.push_back(key);
}

}  // namespace schema_detail

// The generated schema of a parameter record (not cached).
template <class T>
json::Value generate_param_schema() {
    json::SchemaGenerator gen;
    json::Value properties = json::Value::object();
    json::Value required = json::Value::array();
    std::apply([&](const auto&... f) { (schema_detail::add_param_field<T>(gen, f, properties, required), ...); },
               json::RecordInfo<T>::fields);
    json::Value root{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) root["required"] = std::move(required);
    root["$schema"] = std::string(json::kSchemaDialect);
    if (!gen.definitions().empty()) root["$defs"] = gen.definitions();
    return root;
}

// The record's input schema; the same object on every call.
template <class T>
std::shared_ptr<const json::Value> input_schema_for() {
    static const std::shared_ptr<const json::Value> schema =
        std::make_shared<const json::Value>(generate_param_schema<T>());
    return schema;
}

}  // namespace korvessa::mcp
