#include "json/schema.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::json {

enum class Colour { red, green };
template <>
struct EnumInfo<Colour> {
    static constexpr std::string_view name = "Colour";
    static constexpr std::array<std::string_view, 2> texts = {"red", "green"};
};

struct Leaf {
    std::string label;
};
template <>
struct RecordInfo<Leaf> {
    static constexpr std::string_view name = "Leaf";
    static constexpr auto fields = std::make_tuple(field("label", &Leaf::label));
};

// Recursive, with every kind of member the generator knows.
struct Tree {
    std::vector<Tree> children;
    std::optional<Leaf> leaf;
    Colour colour = Colour::green;
    std::optional<Colour> tint;
    std::map<std::string, std::uint32_t> counts;
    std::pair<std::int64_t, bool> pair;
    Value extra;
    std::uint8_t small = 0;
};
template <>
struct RecordInfo<Tree> {
    static constexpr std::string_view name = "Tree";
    static constexpr auto fields =
        std::make_tuple(field("children", &Tree::children), field("leaf", &Tree::leaf),
                        field_or_default("colour", &Tree::colour), field_or_default("tint", &Tree::tint),
                        field("counts", &Tree::counts), field("pair", &Tree::pair),
                        field("extra", &Tree::extra), field("small", &Tree::small));
};
template <>
struct SchemaInfo<Tree> {
    static constexpr std::string_view description = "A tree.\nSecond line.";
    static constexpr std::array fields = {FieldDoc{"tint", "Optional \"tint\"."}};
};

namespace {

TEST(JsonSchema, InlineSchemasOfValueTypes) {
    SchemaGenerator gen;
    struct Case {
        Value got;
        const char* want;
    } cases[] = {
        {gen.subschema_for<std::string>(), R"({"type":"string"})"},
        {gen.subschema_for<bool>(), R"({"type":"boolean"})"},
        {gen.subschema_for<double>(), R"({"format":"double","type":"number"})"},
        {gen.subschema_for<std::int32_t>(), R"({"format":"int32","type":"integer"})"},
        {gen.subschema_for<std::int64_t>(), R"({"format":"int64","type":"integer"})"},
        {gen.subschema_for<std::uint32_t>(), R"({"format":"uint32","minimum":0,"type":"integer"})"},
        {gen.subschema_for<std::uint64_t>(), R"({"format":"uint64","minimum":0,"type":"integer"})"},
        {gen.subschema_for<std::optional<std::string>>(), R"({"type":["string","null"]})"},
        {gen.subschema_for<std::optional<std::optional<std::int32_t>>>(),
         R"({"format":"int32","type":["integer","null"]})"},
        {gen.subschema_for<std::optional<std::vector<std::optional<std::int32_t>>>>(),
         R"({"items":{"format":"int32","type":["integer","null"]},"type":["array","null"]})"},
        {gen.subschema_for<std::optional<Colour>>(),
         R"({"anyOf":[{"$ref":"#/$defs/Colour"},{"type":"null"}]})"},
        {gen.subschema_for<std::vector<Leaf>>(), R"({"items":{"$ref":"#/$defs/Leaf"},"type":"array"})"},
        {gen.subschema_for<Value>(), "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.got), c.want);
    EXPECT_EQ(dump(gen.definitions()),
              R"({"Colour":{"enum":["red","green"],"type":"string"},)"
              R"("Leaf":{"properties":{"label":{"type":"string"}},"required":["label"],"type":"object"}})");
}

TEST(JsonSchema, RecursiveRecordIsDefinedOnceAndReferenced) {
    Value root = root_schema<Tree>();
    EXPECT_EQ(root["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(root["title"], "Tree");
    EXPECT_EQ(root["description"], "A tree.\nSecond line.");
    EXPECT_EQ(dump(root["properties"]["children"]), R"({"items":{"$ref":"#/$defs/Tree"},"type":"array"})");
    EXPECT_EQ(dump(root["properties"]["colour"]), R"({"$ref":"#/$defs/Colour","default":"green"})");
    EXPECT_EQ(
        dump(root["properties"]["tint"]),
        R"({"anyOf":[{"$ref":"#/$defs/Colour"},{"type":"null"}],"default":null,"description":"Optional \"tint\"."})");
    EXPECT_EQ(dump(root["properties"]["counts"]),
              R"({"additionalProperties":{"format":"uint32","minimum":0,"type":"integer"},"type":"object"})");
    EXPECT_EQ(dump(root["properties"]["pair"]),
              R"({"maxItems":2,"minItems":2,"prefixItems":[{"format":"int64","type":"integer"},)"
              R"({"type":"boolean"}],"type":"array"})");
    EXPECT_EQ(dump(root["properties"]["small"]), R"({"format":"uint8","minimum":0,"type":"integer"})");
    EXPECT_EQ(dump(root["required"]), R"(["children","counts","pair","extra","small"])");
    // Tree itself is defined once (for its recursive use), as are Leaf and Colour.
    std::vector<std::string> defs;
    for (const auto& [k, v] : root["$defs"].items()) defs.push_back(k);
    EXPECT_EQ(defs, (std::vector<std::string>{"Colour", "Leaf", "Tree"}));
    EXPECT_EQ(root["$defs"]["Tree"]["properties"], root["properties"]);
    // Keys come out in byte order whatever the declaration order.
    std::string text = dump(root);
    EXPECT_EQ(text.rfind(R"({"$defs":{"Colour":)", 0), 0u);
    EXPECT_LT(text.find("\"$schema\""), text.rfind("\"description\""));
}

TEST(JsonSchema, DerivedNames) {
    EXPECT_EQ(schema_name<std::optional<std::vector<std::optional<std::int32_t>>>>(),
              "Nullable_Array_of_Nullable_int32");
    EXPECT_EQ(schema_name<std::optional<std::vector<std::string>>>(), "Nullable_Array_of_string");
    EXPECT_EQ(schema_name<std::optional<Colour>>(), "Nullable_Colour");
    EXPECT_EQ(schema_name<std::optional<bool>>(), "Nullable_boolean");
    EXPECT_EQ(schema_name<std::optional<double>>(), "Nullable_double");
    EXPECT_EQ(schema_name<std::optional<std::uint32_t>>(), "Nullable_uint32");
    EXPECT_EQ(schema_name<std::optional<std::int64_t>>(), "Nullable_int64");
    EXPECT_EQ(schema_name<Leaf>(), "Leaf");
}

}  // namespace
}  // namespace korvessa::json
