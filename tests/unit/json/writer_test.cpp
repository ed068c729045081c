#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

TEST(JsonWriter, GenericObjectsSortKeysByBytes) {
    korvessa::json::Value v = {{"b", 1}, {"a", {{"z", nullptr}, {"ab", true}, {"a", 2.0}}}, {"B", "x"}};
    EXPECT_EQ(korvessa::json::dump(v), R"({"B":"x","a":{"a":2.0,"ab":true,"z":null},"b":1})");
}

}  // namespace
