// Numbers must read and write the same whatever locale the process is in:
// the desktop shell switches to the user's locale, and a decimal comma there
// must not turn 1.5 into 1 (coordinates, ratings, money).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decimal_comma_locale.hpp"
#include "json/codec.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace korvessa::json {

struct Place {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> rating;
};

template <>
struct RecordInfo<Place> {
    static constexpr std::string_view name = "Place";
    static constexpr auto fields =
        std::make_tuple(field("latitude", &Place::latitude), field("longitude", &Place::longitude),
                        field("rating", &Place::rating));
};

namespace {

using DecimalCommaLocale = korvessa::testing::DecimalCommaLocaleTest;

TEST_F(DecimalCommaLocale, ReaderAndWriterKeepTheDecimalPoint) {
    auto doc = parse_text("[1.5,-0.25,1e-7,2.5E3,12345678901234567890123]");
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->items.size(), 5u);
    const double expected[] = {1.5, -0.25, 1e-7, 2500.0, 1.2345678901234568e22};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(doc->items[i].kind, Node::Kind::Float) << i;
        EXPECT_EQ(doc->items[i].d, expected[i]) << i;
    }

    const std::string text = R"({"latitude":52.520008,"longitude":-13.404954,"rating":4.5})";
    auto place = from_text<Place>(text);
    ASSERT_TRUE(place) << place.error().message;
    EXPECT_EQ(place->latitude, 52.520008);
    EXPECT_EQ(place->rating, 4.5);
    EXPECT_EQ(to_json(*place), text);

    EXPECT_EQ(format_double(0.0294), "0.0294");
    EXPECT_EQ(format_double(1.5e-6), "1.5e-6");
    EXPECT_EQ(format_double(1.5e20), "1.5e+20");

    auto tree = parse_value(R"({"cost":0.5,"cap":[12.75]})");
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ((*tree)["cost"].get<double>(), 0.5);
    EXPECT_EQ(dump(*tree), R"({"cap":[12.75],"cost":0.5})");
    EXPECT_EQ(Value::parse("[0.5]").at(0).get<double>(), 0.5);  // the generic library reads alike

    // Error texts describe floats with a point too.
    auto number = parse_text("7.25");
    ASSERT_TRUE(number);
    EXPECT_EQ(describe(*number), "floating point `7.25`");
}

}  // namespace
}  // namespace korvessa::json
