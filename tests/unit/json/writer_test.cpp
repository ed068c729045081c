#include "json/writer.hpp"

#include "json/node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <limits>

using korvessa::json::format_double;

namespace {

struct DoubleCase {
    double value;
    const char* text;
};

TEST(JsonWriter, DoublesUseShortestDigitsWithFixedExponentRule) {
    const DoubleCase cases[] = {
        {500.0, "500.0"},
        {25.5, "25.5"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.0000015, "1.5e-6"},
        {1e-6, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345e20, "1.2345e+20"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << "value " << c.value;
}

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControls) {
    std::string out;
    korvessa::json::append_string(out, std::string("a\"b\\c\b\f\n\r\t\x01\x1f\x7f/é", 16));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/é\"");
}

TEST(JsonWriter, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // Each ill-formed sequence (its maximal subpart) becomes one U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"ok \xC3\xA9", "\"ok \xC3\xA9\""},
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
        {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"half \xED\xA0\x80", "\"half \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"quote\xFF\"", "\"quote\xEF\xBF\xBD\\\"\""},
    };
    for (const auto& [text, written] : cases) {
        std::string out;
        korvessa::json::append_string(out, text);
        EXPECT_EQ(out, written);
    }
    // Through every path that writes outside text: values, keys and the record writer.
    korvessa::json::Value v = {{"k\xFF", "v\xFE"}};
    EXPECT_EQ(korvessa::json::dump(v), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
    std::string out;
    korvessa::json::Writer w(out);
    w.begin_object();
    w.key("\x80");
    w.string("\xF5");
    w.end_object();
    EXPECT_EQ(out, "{\"\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}");
}

// Outside values nest as deep as their sender likes: writing, converting,
// copying and destroying them must not recurse.
TEST(JsonWriter, ValuesNestedAHundredThousandDeepNeedNoRecursion) {
    using korvessa::json::Value;
    constexpr std::size_t kDepth = 100'000;
    Value v = Value::array();
    for (std::size_t i = 1; i < kDepth; ++i) {
        Value outer = i % 2 ? Value::array() : Value::object();
        if (outer.is_array())
            outer.push_back(std::move(v));
        else
            outer["k"] = std::move(v);
        v = std::move(outer);
    }
    std::string expected;
    for (std::size_t i = kDepth - 1; i > 0; --i) expected += i % 2 ? "[" : "{\"k\":";
    expected += "[]";
    for (std::size_t i = 1; i < kDepth; ++i) expected += i % 2 ? "]" : "}";
    ASSERT_EQ(korvessa::json::dump(v), expected);

    korvessa::json::Node node = korvessa::json::from_value(v);
    korvessa::json::Node copy = node;
    node = copy;
    EXPECT_EQ(korvessa::json::dump(korvessa::json::to_value(copy)), expected);
}

// Text written inside a string is exactly the plain text escaped as that
// string's content, whatever it holds.
TEST(JsonWriter, WritingInsideAStringEscapesTheTextOnceMore) {
    using korvessa::json::Embedding;
    using korvessa::json::Value;
    using korvessa::json::Writer;
    const std::string awkward = std::string("q\"b\\s\b\f\n\r\t\x01\x1f\x7f é\xFF") + '\0';
    const std::pair<const char*, std::function<void(Writer&)>> cases[] = {
        {"plain string", [](Writer& w) { w.string("plain"); }},
        {"every escape and a bad byte", [&](Writer& w) { w.string(awkward); }},
        {"record", [&](Writer& w) {
             w.begin_object();
             w.key("k\"ey");
             w.string(awkward);
             w.key("n");
             w.number(33.333333333333336);
             w.key("i");
             w.integer(-42);
             w.key("u");
             w.uinteger(18446744073709551615ull);
             w.key("b");
             w.boolean(true);
             w.key("z");
             w.null();
             w.key("a");
             w.begin_array();
             w.element();
             w.number(1e21);
             w.element();
             w.string("");
             w.end_array();
             w.end_object();
         }},
        {"raw JSON", [](Writer& w) { w.raw(R"({"a":["x\"y","\\n"],"b":null})"); }},
        {"value", [&](Writer& w) { w.value(Value{{"k\\", {awkward, 1.5, nullptr}}, {"\x02", false}}); }},
    };
    for (const auto& [name, write] : cases) {
        std::string plain;
        Writer p(plain);
        write(p);
        std::string escaped;
        korvessa::json::append_string(escaped, plain);
        std::string inside = "<";
        Writer w(inside, Embedding::string);
        write(w);
        EXPECT_EQ(inside, "<" + escaped.substr(1, escaped.size() - 2)) << name;
    }
}

TEST(JsonWriter, GenericObjectsSortKeysByBytes) {
    korvessa::json::Value v = {{"b", 1}, {"a", {{"z", nullptr}, {"ab", true}, {"a", 2.0}}}, {"B", "x"}};
    EXPECT_EQ(korvessa::json::dump(v), R"({"B":"x","a":{"a":2.0,"ab":true,"z":null},"b":1})");
}

}  // namespace
