#pragma once
// JSON Schemas (2020-12, definitions under "$defs") generated from the record
// and enumeration declarations of codec.hpp. What a declaration cannot say,
// descriptions, lives in an optional SchemaInfo<T> beside it:
//
//   template <> struct SchemaInfo<Project> {
//       static constexpr std::string_view description = "...";       // optional
//       static constexpr std::array fields = {                        // optional
//           FieldDoc{"kind", "Client (default) or prospect."}};
//   };
//   template <> struct SchemaInfo<MissedScheduleAction> {
//       static constexpr std::string_view description = "...";       // optional
//       static constexpr std::array values = {"..."sv, "..."sv};      // optional: one per value -> "oneOf"
//   };
//
// A field is required unless it is std::optional or declared with
// field_or_default; a defaulted field carries "default", the member's
// initialiser written as JSON (null for an optional). Records and enumerations
// are always referenced ("$ref": "#/$defs/Name") and defined once per root;
// basic values, lists and optionals are written inline. Objects are value
// trees, so json::dump writes their keys in ascending byte order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "json/codec.hpp"

namespace korvessa::json {

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

struct FieldDoc {
    std::string_view key;
    std::string_view description;
};

template <class T>
struct SchemaInfo;  // optional, see above

namespace schema_detail {

template <class T>
constexpr std::string_view type_description() {
    if constexpr (requires { SchemaInfo<T>::description; })
        return SchemaInfo<T>::description;
    else
        return {};
}

template <class T>
constexpr std::string_view field_description(std::string_view key) {
    if constexpr (requires { SchemaInfo<T>::fields; }) {
        for (const FieldDoc& d : SchemaInfo<T>::fields)
            if (d.key == key) return d.description;
    }
    return {};
}

template <class E>
constexpr bool has_value_descriptions() {
    return requires { SchemaInfo<E>::values; };
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class I>
constexpr bool is_plain_integer =
    std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>;

template <class I>
std::string integer_format() {
    return (std::is_signed_v<I> ? "int" : "uint") + std::to_string(sizeof(I) * 8);
}

// Makes a schema admit null: a type name becomes [name, "null"], a type array
// gains "null", anything else (a reference) becomes anyOf [schema, null].
Value nullable(Value schema);

}  // namespace schema_detail

// The generator's name of a type: the definition name of a record
// (RecordInfo<T>::name) or enumeration (EnumInfo<E>::name), the basic names ("string", "boolean", "double",
// "int32", ...), "Array_of_" + item and "Nullable_" + inner. Only definition names ever appear in a schema.
template <class T>
std::string schema_name() {
    using namespace schema_detail;
    if constexpr (is_optional<T>::value)
        return "Nullable_" + schema_name<typename T::value_type>();
    else if constexpr (is_vector<T>::value)
        return "Array_of_" + schema_name<typename T::value_type>();
    else if constexpr (is_string_map<T>::value)
        return "Map_of_" + schema_name<typename T::mapped_type>();
    else if constexpr (is_pair<T>::value)
        return "Tuple_of_" + schema_name<typename T::first_type>() + "_and_" +
               schema_name<typename T::second_type>();
    else if constexpr (DeclaredRecord<T>)
        return std::string(RecordInfo<T>::name);
    else if constexpr (DeclaredEnum<T>)
        return std::string(EnumInfo<T>::name);
    else if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else if constexpr (std::is_same_v<T, Value>)
        return "AnyValue";
    else if constexpr (is_plain_integer<T>)
        return integer_format<T>();
    else
        static_assert(sizeof(T) == 0, "no schema for this type");
}

// Builds schemas for one root: remembers which definitions it already made.
// Not thread-safe; use one generator per root schema.
class SchemaGenerator {
   public:
    // The schema of T where it is used: inline for basic values, lists and
    // optionals; a reference for a record or an enumeration, whose definition
    // is built and stored under "$defs" the first time it is met.
    template <class T>
    Value subschema_for() {
        using namespace schema_detail;
        if constexpr (is_optional<T>::value) {
            return nullable(subschema_for<typename T::value_type>());
        } else if constexpr (is_vector<T>::value) {
            return Value{{"type", "array"}, {"items", subschema_for<typename T::value_type>()}};
        } else if constexpr (is_string_map<T>::value) {
            return Value{{"type", "object"},
                         {"additionalProperties", subschema_for<typename T::mapped_type>()}};
        } else if constexpr (is_pair<T>::value) {
            Value items = Value::array(
                {subschema_for<typename T::first_type>(), subschema_for<typename T::second_type>()});
            return Value{{"type", "array"}, {"prefixItems", items}, {"minItems", 2}, {"maxItems", 2}};
        } else if constexpr (DeclaredRecord<T> || DeclaredEnum<T>) {
            return reference<T>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            return Value{{"type", "string"}};
        } else if constexpr (std::is_same_v<T, bool>) {
            return Value{{"type", "boolean"}};
        } else if constexpr (std::is_same_v<T, double>) {
            return Value{{"type", "number"}, {"format", "double"}};
        } else if constexpr (std::is_same_v<T, Value>) {
            return Value(true);
        } else if constexpr (is_plain_integer<T>) {
            Value s{{"type", "integer"}, {"format", integer_format<T>()}};
            if constexpr (std::is_unsigned_v<T>) s["minimum"] = 0;
            return s;
        } else {
            static_assert(sizeof(T) == 0, "no schema for this type");
        }
    }

    // The definition body of a record or an enumeration (never a reference).
    // Nested records and enumerations are stored under definitions().
    template <class T>
    Value body_for() {
        if constexpr (DeclaredRecord<T>)
            return record_body<T>();
        else
            return enum_body<T>();
    }

    // The "$defs" object collected so far.
    const Value& definitions() const { return defs_; }

   private:
    template <class T>
    Value reference() {
        const std::type_index id(typeid(T));
        auto it = names_.find(id);
        if (it == names_.end()) {
            std::string name = unique_name(schema_name<T>());
            it = names_.emplace(id, name).first;
            defs_[name] = Value::object();  // placeholder: a recursive use finds the name
            defs_[name] = body_for<T>();
        }
        return Value{{"$ref", "#/$defs/" + it->second}};
    }

    template <class T>
    Value record_body() {
        Value properties = Value::object();
        Value required = Value::array();
        std::apply([&](const auto&... f) { (add_field<T>(f, properties, required), ...); },
                   RecordInfo<T>::fields);
        Value schema{{"type", "object"}, {"properties", std::move(properties)}};
        if (!required.empty()) schema["required"] = std::move(required);
        if (auto d = schema_detail::type_description<T>(); !d.empty()) schema["description"] = std::string(d);
        return schema;
    }

    template <class T, class Desc>
    void add_field(const Desc& f, Value& properties, Value& required) {
        using M = typename Desc::Member;
        Value s = subschema_for<M>();
        if (auto d = schema_detail::field_description<T>(f.key); !d.empty())
            s["description"] = std::string(d);
        if (f.has_default) {
            const T fresh{};
            s["default"] = parse_value(to_json(fresh.*(f.member))).value();
        }
        const std::string key(f.key);
        properties[key] = std::move(s);
        if (!f.has_default && !is_optional<M>::value) required.push_back(key);
    }

    template <class E>
    Value enum_body() {
        const auto& texts = EnumInfo<E>::texts;
        Value schema;
        if constexpr (schema_detail::has_value_descriptions<E>()) {
            static_assert(SchemaInfo<E>::values.size() == EnumInfo<E>::texts.size(),
                          "one description per value");
            Value one_of = Value::array();
            for (std::size_t i = 0; i < texts.size(); ++i)
                one_of.push_back(Value{{"type", "string"},
                                       {"const", std::string(texts[i])},
                                       {"description", std::string(SchemaInfo<E>::values[i])}});
            schema = Value{{"oneOf", std::move(one_of)}};
        } else {
            Value values = Value::array();
            for (auto t : texts) values.push_back(std::string(t));
            schema = Value{{"type", "string"}, {"enum", std::move(values)}};
        }
        if (auto d = schema_detail::type_description<E>(); !d.empty()) schema["description"] = std::string(d);
        return schema;
    }

    // Two types that share a name get "Name2", "Name3", ...
    std::string unique_name(const std::string& base) const;

    Value defs_ = Value::object();
    std::map<std::type_index, std::string> names_;
};

// A whole root schema for T: "$schema", "title" (T's name), T's body and,
// when any were made, "$defs".
template <class T>
Value root_schema() {
    SchemaGenerator gen;
    Value root = gen.body_for<T>();
    root["$schema"] = std::string(kSchemaDialect);
    root["title"] = schema_name<T>();
    if (!gen.definitions().empty()) root["$defs"] = gen.definitions();
    return root;
}

// The definition body of T alone, as json::dump writes it.
template <class T>
std::string definition_text() {
    SchemaGenerator gen;
    return dump(gen.body_for<T>());
}

}  // namespace korvessa::json
