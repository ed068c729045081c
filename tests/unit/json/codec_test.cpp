/*
 * Pins down how the JSON codec turns text into records and back, down to the exact wording of its
 * errors. Sample and its two enums are described through RecordInfo and EnumInfo specialisations,
 * which have to be declared before the codec is first used with those types. There are two ways
 * in: from_value reads a Value that is already parsed, while from_text reads the text itself and
 * so can report duplicate keys and positions. Later tests cover the limits on nesting and value
 * count, and numbers outside the range of a double.
 */
#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::json {

// Three variants here and two in Kind2 cover both wordings of the unknown-variant error: "expected
// one of ..." for three, "expected `client` or `prospect`" for two.
enum class Shape { square, hexagon, circle };
enum class Kind2 { client, prospect };
template <>
struct EnumInfo<Shape> {
    // The texts stand in the same order as the enumerators, for example circle has the value 2 and
    // is texts[2]. Reorder or extend both together.
    static constexpr std::array<std::string_view, 3> texts = {"square", "hexagon", "circle"};
};
template <>
struct EnumInfo<Kind2> {
    static constexpr std::array<std::string_view, 2> texts = {"client", "prospect"};
};

struct Sample {
    std::string id;
    std::optional<std::string> note;
    std::int32_t size = 0;
    double spacing = 0;
    std::vector<std::string> words;
    Shape shape = Shape::square;
    Kind2 kind = Kind2::client;
    // Absence is possible at two levels: the whole list may be missing, and a single entry inside
    // it may be null.
    std::optional<std::vector<std::optional<std::int32_t>>> ranks;
    std::uint64_t delay = 0;
};

template <>
struct RecordInfo<Sample> {
    // This text appears in error messages, as in "expected struct Sample".
    static constexpr std::string_view name = "Sample";
    // The order of this tuple is the order in which fields are written and the index each one has
    // in the array form. Only kind has a default; leaving out another field that is not optional
    // is an error.
    static constexpr auto fields = std::make_tuple(
        field("id", &Sample::id), field("note", &Sample::note), field("size", &Sample::size),
        field("spacing", &Sample::spacing), field("words", &Sample::words), field("shape", &Sample::shape),
        field_or_default("kind", &Sample::kind), field("ranks", &Sample::ranks), field("delay", &Sample::delay));
};

namespace {

// Compact and in declared order, so the writer's output can be compared with it byte for byte. The
// 500.0 also checks that a whole double keeps its fraction.
const char* kFull =
    R"({"id":"a","note":null,"size":7,"spacing":500.0,"words":["x","y"],"shape":"hexagon","kind":"prospect","ranks":[3,null,12],"delay":2000})";

TEST(JsonCodec, WritesDeclaredOrderAndReadsBack) {
    auto s = from_value<Sample>(Value::parse(kFull));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(to_json(*s), kFull);
    EXPECT_EQ(s->kind, Kind2::prospect);
    ASSERT_TRUE(s->ranks);
    EXPECT_EQ((*s->ranks)[1], std::nullopt);
}

struct ErrorCase {
    const char* name;
    const char* input;
    const char* message;
};

TEST(JsonCodec, ValueReaderErrors) {
    // Most of these inputs lack required fields too, yet the type error is reported, because
    // missing fields are looked for only after the keys present have been read. Keys are visited
    // in sorted order: with both "words" and "size" wrong, size is the one named although it comes
    // second in the text. The integer 3000000000 is refused because an i32 ends at 2147483647.
    const ErrorCase cases[] = {
        {"not an object", "5", "invalid type: integer `5`, expected struct Sample"},
        {"string in place", R"("x")", R"(invalid type: string "x", expected struct Sample)"},
        {"missing first required", R"({"words":[]})", "missing field `id`"},
        {"type error before missing",
         R"({"size":"7"})", R"(invalid type: string "7", expected i32)"},
        {"float for int", R"({"size":7.0})", "invalid type: floating point `7.0`, expected i32"},
        {"int out of range", R"({"size":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {"negative u64", R"({"delay":-1})", "invalid value: integer `-1`, expected u64"},
        {"null for double", R"({"spacing":null})", "invalid type: null, expected f64"},
        {"null for defaulted enum", R"({"kind":null})", "invalid type: null, expected string or map"},
        {"bad variant 2", R"({"kind":"Prospect"})", "unknown variant `Prospect`, expected `client` or `prospect`"},
        {"bad variant 3", R"({"shape":"triangle"})",
         "unknown variant `triangle`, expected one of `square`, `hexagon`, `circle`"},
        {"variant map not unit", R"({"shape":{"circle":1}})", "invalid type: integer `1`, expected unit"},
        {"variant map size", R"({"shape":{}})", "invalid value: map, expected map with a single key"},
        {"bool for string list", R"({"words":true})", "invalid type: boolean `true`, expected a sequence"},
        {"element type", R"({"words":[1]})", "invalid type: integer `1`, expected a string"},
        {"first sorted key wins", R"({"words":1,"size":"x"})", R"(invalid type: string "x", expected i32)"},
        {"array too short", R"(["a",null,7])", "invalid length 3, expected struct Sample with 9 elements"},
        {"array too long", R"(["a",null,7,1,[],"square","client",null,1,2])",
         "invalid length 10, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = from_value<Sample>(Value::parse(c.input));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

TEST(JsonCodec, DefaultsOptionalsAndVariantObjects) {
    auto r = from_value<Sample>(
        Value::parse(R"({"id":"a","size":1,"spacing":2,"words":[],"shape":{"circle":null},"delay":0})"));
    // The input leaves out note, kind and ranks: optionals become empty and kind takes its
    // default. A variant may also be written as an object with one key and a null value, and the
    // integer 2 is accepted for a double.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->kind, Kind2::client);
    EXPECT_EQ(r->shape, Shape::circle);
    EXPECT_FALSE(r->note);
    EXPECT_EQ(r->spacing, 2.0);
}

TEST(JsonCodec, PositionalFormSkipsDefaultedField) {
    // kind (index 6) is defaulted, ranks (7) is not: a 6-element array stops at 7.
    auto r = from_value<Sample>(Value::parse(R"(["a",null,7,1,[],"square"])"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length 7, expected struct Sample with 9 elements");
}

TEST(JsonCodec, TextReaderUsesTextOrderDuplicatesAndPositions) {
    // Here the order of the text counts: size is reported before delay, whereas sorted keys would
    // put delay first. The column is that of the last character read, so in {"size":"x" the
    // closing quote of "x" gives column 11. A missing field is reported at the closing brace, and
    // the optional note is passed over in favour of size.
    const ErrorCase cases[] = {
        {"duplicate", "{\"id\":\"a\",\n\"id\":\"b\"}", "duplicate field `id` at line 2 column 4"},
        {"text order", R"({"size":"x","delay":-1})", R"(invalid type: string "x", expected i32 at line 1 column 11)"},
        {"missing at end", R"({"id":"a"})", "missing field `size` at line 1 column 10"},
        {"trailing", R"({} x)", "trailing characters at line 1 column 4"},
        {"eof", R"({"id":)", "EOF while parsing a value at line 1 column 6"},
        {"enum non-string", R"({"shape":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        {"bad escape", R"({"id":"\q"})", "invalid escape at line 1 column 9"},
        {"control char", "{\"id\":\"\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = from_text<Sample>(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

TEST(JsonCodec, TextParserRejectsInvalidUtf8AndDeepNesting) {
    EXPECT_FALSE(parse_text("\"\xff\""));
    EXPECT_FALSE(parse_text("\"\xed\xa0\x80\""));  // encoded surrogate
    // An escaped high and low surrogate together form one character; the low half alone, on the
    // next line, is refused.
    EXPECT_TRUE(parse_text(R"("\ud83d\ude00")"));
    EXPECT_FALSE(parse_text(R"("\ude00")"));
    EXPECT_FALSE(parse_text(std::string(200, '[') + std::string(200, ']')));
    // This is 2^64, one more than a 64-bit unsigned integer can hold. It is read as a float
    // instead of being rejected.
    auto big = parse_text("18446744073709551616");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->kind, Node::Kind::Float);
}

TEST(JsonCodec, BodyParseStopsAtTheNestingLimit) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is still accepted and one level more is refused. A refused body comes back
    // as a discarded value, not as an error with a message.
    EXPECT_FALSE(parse_body(nested(kMaxDepth)).is_discarded());
    EXPECT_TRUE(parse_body(nested(kMaxDepth + 1)).is_discarded());
    EXPECT_TRUE(parse_body(nested(100'000)).is_discarded());
    // Brackets inside strings, escaped quotes included, are not nesting.
    const std::string in_strings = R"({"a":"[[[{{{\"[[[","b":[1]})";
    // Reading b[0] shows that the scan found the real end of the string: the escaped quote inside
    // it must not close it early.
    EXPECT_EQ(parse_body(in_strings)["b"][0], 1);
    EXPECT_FALSE(parse_body(std::string(R"({"s":")") + std::string(500, '[') + "\"}").is_discarded());
    EXPECT_TRUE(parse_body("{not json").is_discarded());
}

// Counts the node itself and everything below it. Member keys are not counted, so {"b":null} is 2:
// the object and the null. Scalars have no items or members and count 1.
std::size_t tree_values(const Node& n) {
    std::size_t total = 1;
    for (const auto& item : n.items) total += tree_values(item);
    for (const auto& m : n.members) total += tree_values(m.value);
    return total;
}

TEST(JsonCodec, ValueCountMatchesTheParsedTree) {
    // Several texts hide brackets, colons, commas or escaped quotes inside strings and keys, which
    // must not affect the count. The fourth gives 9: the outer object, the array with its two
    // numbers, the inner object with its null, and the values of c, d and e.
    const char* texts[] = {
        "0",
        " [ ] ",
        "[[],[],{}]",
        R"({"a":[1,-2.5e+3,{"b":null}],"c":"x:y","d":true,"e":false})",
        R"({"k\":[{":"v\"]}","[":{"{":":"}})",
        R"([1,"",{"":""},[-0,1E5,"\\\\"]])",
        "{\n  \"tab\" : [ 12 , 3.25 ,\"\\u0041\" ]\n}",
    };
    for (const char* text : texts) {
        auto node = parse_text(text);
        ASSERT_TRUE(node) << text;
        EXPECT_EQ(count_json_values(text), tree_values(*node)) << text;
    }
}

TEST(JsonCodec, BoundedParsesStopAtTheirLimitsAndNameThem) {
    // The text is [[],[],0,"",{}]: the outer array and its five elements. A limit of 6 therefore
    // just passes and 5 just fails.
    const std::string flood = "[" + std::string("[],") + "[],0,\"\",{}]";  // 6 values
    ASSERT_TRUE(parse_text(flood, ParseLimits{6}));
    auto over = parse_text(flood, ParseLimits{5});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "more than 5 JSON values");
    EXPECT_EQ(over.error().code, kParseLimitExceeded);
    // The code lets a caller tell an exceeded limit from malformed text without reading the
    // message.
    auto value_over = parse_value(flood, ParseLimits{5});
    ASSERT_FALSE(value_over);
    EXPECT_EQ(value_over.error().code, kParseLimitExceeded);

    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_text(nested(4), ParseLimits{100, 4}));
    auto deep = from_text<std::vector<int>>(nested(5), ParseLimits{100, 4});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "nested more than 4 levels deep");
    EXPECT_EQ(deep.error().code, kParseLimitExceeded);
    // Other faults keep their own texts and no limit code.
    auto broken = parse_text("[1,", ParseLimits{100, 4});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, 0);
    // Unbounded parses are as before.
    EXPECT_EQ(parse_text(nested(200)).error().message, "recursion limit exceeded at line 1 column 129");

    EXPECT_FALSE(parse_body(flood, 6).is_discarded());
    EXPECT_TRUE(parse_body(flood, 5).is_discarded());
    // parse_body only says that a body was refused; this function supplies the reason, or nothing
    // when the body is within bounds.
    EXPECT_EQ(body_bounds_refusal(flood, 6), std::nullopt);
    EXPECT_EQ(body_bounds_refusal(flood, 5), "more than 5 JSON values");
    EXPECT_EQ(body_bounds_refusal(nested(kMaxDepth + 1)), "nested more than 128 levels deep");
    std::string many = "[";
    // The loop adds kMaxBodyValues zeros. With the last zero and the array itself, the body holds
    // two values more than the default limit allows.
    for (std::size_t i = 0; i < kMaxBodyValues; ++i) many += "0,";
    many += "0]";
    EXPECT_TRUE(parse_body(many).is_discarded());
}

TEST(JsonCodec, FloatsBeyondADoubleFailWhenTooLargeAndReadAsZeroWhenTooSmall) {
    // The largest double is about 1.798e308. The third text has an exponent too long for a 64-bit
    // integer, and the last equals 1e309 although its digits start with 0.001, so the digits and
    // the exponent have to be weighed together.
    for (const char* huge : {"1e400", "-1.8e308", "1e99999999999999999999", "0.001e312"}) {
        auto r = parse_text(huge);
        ASSERT_FALSE(r) << huge;
        EXPECT_EQ(r.error().message,
                  "number out of range at line 1 column " + std::to_string(std::strlen(huge)));
    }
    // The smallest positive double is about 4.9e-324, and a value below half of that rounds to
    // zero: 100e-326 is 1e-324 and so reads as 0.
    for (const char* tiny : {"1e-400", "-1e-400", "1e-99999999999999999999", "100e-326", "0.0000001e-320"}) {
        auto r = parse_text(tiny);
        ASSERT_TRUE(r) << tiny;
        EXPECT_EQ(r->kind, Node::Kind::Float) << tiny;
        EXPECT_EQ(r->d, 0.0) << tiny;
        // The sign survives the rounding. Since -0.0 == 0.0 is true, the line above cannot show
        // this and signbit is needed.
        EXPECT_EQ(std::signbit(r->d), tiny[0] == '-') << tiny;
    }
    auto edge = parse_text("[1.7976931348623157e308,4.9e-324,0e99999]");
    ASSERT_TRUE(edge) << edge.error().message;
    // The largest double and the smallest positive one must come back exactly, and a zero stays
    // zero however large its exponent is.
    EXPECT_EQ(edge->items[0].d, 1.7976931348623157e308);
    EXPECT_EQ(edge->items[1].d, 4.9e-324);
    EXPECT_EQ(edge->items[2].d, 0.0);
}

}  // namespace
}  // namespace korvessa::json
