/*
 * Supplies the non-template parts of schema generation: admitting null into a built subschema and
 * picking an unused definition name.
 */
#include "json/schema.hpp"

namespace korvessa::json {

namespace schema_detail {

Value nullable(Value schema) {
    if (schema.is_object()) {
        auto it = schema.find("type");
        if (it != schema.end() && it->is_string()) {
            *it = Value::array({*it, "null"});
            return schema;
        }
        if (it != schema.end() && it->is_array()) {
            // A nested optional arrives as ["string", "null"]; type arrays must not repeat an
            // entry.
            bool has_null = false;
            for (const auto& t : *it) has_null = has_null || t == "null";
            if (!has_null) it->push_back("null");
            return schema;
        }
    }
    // Reached by references, which carry no "type", and by the non-object schema true.
    return Value{{"anyOf", Value::array({std::move(schema), Value{{"type", "null"}}})}};
}

}  // namespace schema_detail

// Reserves nothing: reference() must store the name in defs_ before building the body, or a nested
// type could take it.
std::string SchemaGenerator::unique_name(const std::string& base) const {
    if (!defs_.contains(base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = base + std::to_string(n);
        if (!defs_.contains(candidate)) return candidate;
    }
}

}  // namespace korvessa::json
