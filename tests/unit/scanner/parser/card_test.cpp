/*
 * Runs hand-written card markup through the parser for a single result card and checks what it
 * reads, from the name to the coordinates. Well-formed cards come from card_html; odd ones are
 * built by appending markup to kOpen. The helpers for place ids, addresses, label cleaning and
 * name filtering are also called directly. A card without an acceptable name gives no result at
 * all, so the tests of links and details supply one first.
 */
#include "scanner/parser/card.hpp"

#include <gtest/gtest.h>

#include <string>

#include "page_builder.hpp"

namespace korvessa::scanner::parser {
namespace {

using testing::card_html;
using testing::CardSpec;

// The cases append to this opening tag and leave the div unclosed, so reading a card must not
// depend on its closing tag.
const std::string kOpen = "<div class=\"Nv2PK\" role=\"article\">";

TEST(ParseResultCard, ReadsEveryFieldOfATypicalCard) {
    const auto r = parse_result_card(card_html(CardSpec{.name = "Joe&#39;s Pizza"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Joe&#39;s Pizza");  // references stay in the name
    EXPECT_EQ(r->rating, 4.5);
    EXPECT_EQ(r->review_count, 1234);
    EXPECT_EQ(r->place_url,
              "https://maps.example/maps/place/X/@40.7128,-74.0060,17z/data=!3m1!1s0x1a2b3c%3A0x4d5e6f!8m2");
    EXPECT_EQ(r->latitude, 40.7128);
    EXPECT_EQ(r->longitude, -74.006);
    EXPECT_EQ(r->place_id, "0x1a2b3c:0x4d5e6f");
    EXPECT_EQ(r->category, "Italian restaurant");
    EXPECT_EQ(r->address, "123 Main St");
    EXPECT_EQ(r->domain, std::nullopt);
}

// An empty name means the card must be refused as a whole; its rating and reviews are then not
// compared. The text in what identifies the case on failure.
struct NameCase {
    const char* what;
    std::string card;
    std::optional<std::string> name;
    std::optional<double> rating;
    std::optional<std::int32_t> reviews;
};

// A label beats a headline that stands earlier in the markup. An interface text is passed over
// among labels, but as the first headline it rejects the card. The comma in 4,7 is a decimal sign,
// while 2,314 and 12.345 are grouped counts, 2314 and 12345. 3000000000 exceeds the largest signed
// 32-bit value, 2147483647, so the count is dropped and the name and rating stay.
TEST(ParseResultCard, NameSourcesInOrder) {
    const NameCase cases[] = {
        {"interface label skipped, next label taken",
         kOpen + "<div aria-label=\"Sponsored\n4.0\"></div><div aria-label=\"Blue Bottle Coffee\n4.6 "
                 "(2,314)\"></div>",
         "Blue Bottle Coffee", 4.6, 2314},
        {"label with middle dot and spaces",
         kOpen + "<a aria-label=\"  Tacos El Gordo \u00B7 4,7 (12.345)\"></a>", "Tacos El Gordo", 4.7, 12345},
        {"label before headline",
         kOpen + "<div class=\"fontHeadlineSmall\">Headline Name</div><a aria-label=\"Label Name\n3.9\"></a>",
         "Label Name", 3.9, std::nullopt},
        {"review count out of range", kOpen + "<a aria-label=\"Big Co\n4.1 (3000000000)\"></a>", "Big Co",
         4.1, std::nullopt},
        {"second label form: first line and the rating line",
         kOpen + "<a aria-label=\"Acme Dental\n4.8 stars 77 reviews\"></a>", "Acme Dental", 4.8, 77},
        {"headline with ZkP5Je rating but no count: spans are not read",
         kOpen + "<div class=\"fontHeadlineSmall\">Rosa's Cafe</div><span class=\"ZkP5Je\" aria-label=\"4.2 "
                 "stars\">"
                 "<span class=\"MW4etd\">4.9</span><span class=\"UY7F9\">(99)</span></span>",
         "Rosa's Cafe", 4.2, std::nullopt},
        {"headline with only MW4etd/UY7F9 spans",
         kOpen + "<div class=\"fontHeadlineSmall\">Rosa's Cafe</div><span class=\"MW4etd\">4,9</span><i>x</i>"
                 "<span class=\"UY7F9\">(1.099)</span>",
         "Rosa's Cafe", 4.9, 1099},
        {"headline without any rating", kOpen + "<div class=\"x hfpxzc y\">Plain Name</div>", "Plain Name",
         std::nullopt, std::nullopt},
        {"first headline is an interface label: card rejected",
         kOpen + "<div class=\"fontHeadlineSmall\">Directions</div><div class=\"fontHeadlineSmall\">Real "
                 "Biz</div>",
         std::nullopt, std::nullopt, std::nullopt},
        {"no name at all", kOpen + "<div>nothing</div>", std::nullopt, std::nullopt, std::nullopt},
        {"name too short", kOpen + "<div class=\"fontHeadlineSmall\">ab</div>", std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = parse_result_card(c.card);
        // Leaves the test at the first card wrongly accepted or refused. Past this check and the
        // continue, both optionals hold a value, so dereferencing them is valid.
        ASSERT_EQ(r.has_value(), c.name.has_value()) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->name, *c.name) << c.what;
        EXPECT_EQ(r->rating, c.rating) << c.what;
        EXPECT_EQ(r->review_count, c.reviews) << c.what;
    }
}

struct LinkCase {
    std::string link_markup;
    std::optional<std::string> url;
    std::optional<std::string> place_id;
    std::optional<double> lat;
    std::optional<double> lng;
};

// A bad value costs its own field, not the card: latitude 95.1 drops both coordinates but keeps
// the URL. The limits are inclusive, as -90,180 shows, and 1.2.3 is not cut down to 1.2. Where the
// data part holds abc, which is no usable id, the cid parameter supplies 123456789 instead.
TEST(ParseResultCard, PlaceLinksIdsAndCoordinates) {
    const LinkCase cases[] = {
        {"<a class=\"hfpxzc\" "
         "href=\"https://m/place/@40.7128,-74.0060,17z/data=!1s0x1a2b3c%3A0x4d5e6f!8m2\">",
         "https://m/place/@40.7128,-74.0060,17z/data=!1s0x1a2b3c%3A0x4d5e6f!8m2", "0x1a2b3c:0x4d5e6f",
         40.7128, -74.006},
        {"<a class=\"hfpxzc\" href=\"https://m/@95.1,10.2,17z\">", "https://m/@95.1,10.2,17z", std::nullopt,
         std::nullopt, std::nullopt},
        {"<a class=\"hfpxzc\" href=\"https://m/@-90,180\">", "https://m/@-90,180", std::nullopt, -90.0,
         180.0},
        {"<a class=\"hfpxzc\" href=\"https://m/@1.2.3,4\">", "https://m/@1.2.3,4", std::nullopt, std::nullopt,
         std::nullopt},
        {"<a class=\"hfpxzc\" href=\"https://m/data=!1sabc!3m1?cid=123456789&amp;hl=en\">",
         "https://m/data=!1sabc!3m1?cid=123456789&hl=en", "123456789", std::nullopt, std::nullopt},
        {"<a class=\"hfpxzc\" href=\"https://m/?cid=12345\">", "https://m/?cid=12345", std::nullopt,
         std::nullopt, std::nullopt},
        {"<a class=\"hfpxzc\" href=\"https://m/data=!1sChIJN1t_tDeuEmsR!2m\">",
         "https://m/data=!1sChIJN1t_tDeuEmsR!2m", "ChIJN1t_tDeuEmsR", std::nullopt, std::nullopt},
        {"<a href=\"https://after/x\" jsaction=\"y\" class=\"a hfpxzc\">", "https://after/x", std::nullopt,
         std::nullopt, std::nullopt},
        {"<a class=\"other\" href=\"https://not/a/result\">", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this headline the card would have no name and be refused before its link could
        // be checked. The links carry no label, so the name cannot come from them.
        const auto r =
            parse_result_card(kOpen + c.link_markup + "</a><div class=\"fontHeadlineSmall\">Some Biz</div>");
        ASSERT_TRUE(r) << c.link_markup;
        EXPECT_EQ(r->place_url, c.url) << c.link_markup;
        EXPECT_EQ(r->place_id, c.place_id) << c.link_markup;
        EXPECT_EQ(r->latitude, c.lat) << c.link_markup;
        EXPECT_EQ(r->longitude, c.lng) << c.link_markup;
    }
}

// A number needs at least six digits and nothing else, and ChIJ needs more than three characters
// after it. The hexadecimal pair is the one form that changes on the way: its escaped colon comes
// back as a plain one.
TEST(ParsePlaceId, AcceptsTheThreeForms) {
    EXPECT_EQ(parse_place_id("ChIJN1t_tDeuEmsR"), "ChIJN1t_tDeuEmsR");
    EXPECT_EQ(parse_place_id("ChIJabc"), std::nullopt);
    EXPECT_EQ(parse_place_id("0x12:0x34"), std::nullopt);
    EXPECT_EQ(parse_place_id("0x1a2b%3A0x4d5e"), "0x1a2b:0x4d5e");
    EXPECT_EQ(parse_place_id("0x1a2b%3a0x4d5e"), std::nullopt);  // only upper-case %3A
    EXPECT_EQ(parse_place_id("123456"), "123456");
    EXPECT_EQ(parse_place_id("12345"), std::nullopt);
    EXPECT_EQ(parse_place_id("12345x"), std::nullopt);
}

struct DetailsCase {
    std::string details;
    std::optional<std::string> category;
    std::optional<std::string> address;
};

// Pieces end at middle dots, tags and line feeds, and the first fit wins, so 456 Oak Ave and
// Orthodontist are left out. Prices, ratings, counts and opening hours are passed over. 2 Brothers
// Pizza has a number but no street word and is neither category nor address. A category may have
// 60 characters, not 61.
TEST(ParseResultCard, DetailsLines) {
    const DetailsCase cases[] = {
        {"<span>$$</span><span>4.5(1,234)</span> \u00B7 Open 24 hours \u00B7 Italian restaurant \u00B7 123 "
         "Main St "
         "\u00B7 456 Oak Ave",
         "Italian restaurant", "123 Main St"},
        {"Springfield, IL 62704", std::nullopt, "Springfield, IL 62704"},
        {"2 Brothers Pizza \u00B7 Bakery", "Bakery", std::nullopt},
        {"$$ Mexican", "Mexican", std::nullopt},
        {std::string(61, 'a'), std::nullopt, std::nullopt},
        {std::string(60, 'a'), std::string(60, 'a'), std::nullopt},
        {"Pizza &amp; Pasta<br>Closed \u00B7 Opens 9 AM", "Pizza & Pasta", std::nullopt},
        {"4.5 stars \u00B7 (87) \u00B7 Hair salon", "Hair salon", std::nullopt},
        {"Dentist\nOrthodontist", "Dentist", std::nullopt},  // a line feed splits pieces too
        {"Yoga studio</a><div class=\"W4Efsd\">Gym", "Yoga studio", std::nullopt},
        {"Café \u00B7 Reviews are great", "Café", std::nullopt},
    };
    for (const auto& c : cases) {
        CardSpec spec{.name = "Some Biz", .details = c.details};
        const auto r = parse_result_card(card_html(spec));
        ASSERT_TRUE(r) << c.details;
        EXPECT_EQ(r->category, c.category) << c.details;
        EXPECT_EQ(r->address, c.address) << c.details;
    }
}

// After a leading number the street word must stand on its own: 12 Westside has the letters st
// inside a longer word and fails. City, state and ZIP code make an address without a leading
// number.
TEST(LooksLikeAddress, StreetNumbersWithStreetWordsOrCityStateZip) {
    EXPECT_TRUE(looks_like_address("123 Main St"));
    EXPECT_TRUE(looks_like_address("9 SUNSET BOULEVARD"));
    EXPECT_TRUE(looks_like_address("Springfield, IL 62704"));
    EXPECT_FALSE(looks_like_address("2 Brothers Pizza"));
    EXPECT_FALSE(looks_like_address("Main St"));  // no leading number
    EXPECT_FALSE(looks_like_address("12 Westside"));
    EXPECT_FALSE(looks_like_address(""));
}

// Text from a space and a digit onwards is cut off, which also shortens Studio 54 Bar to Studio;
// 7-Eleven begins with its digit and survives. In the Joe's Pizza case a line feed stands before
// 4.5, so the cut falls at 1,234 and the line feed comes out as a space. The Acme input holds a
// backslash and an n, not a line feed.
TEST(StripRatingSuffix, CleansLabelsDownToNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Blue Bottle Coffee \u00B7 4.6 (2,314)", "Blue Bottle Coffee"},
        {"Tacos El Gordo (Downtown)", "Tacos El Gordo"},
        {"Blue Bottle Coffee 4.6 stars", "Blue Bottle Coffee"},
        {"Studio 54 Bar", "Studio"},
        {"Joe's Pizza\n4.5 stars 1,234 reviews", "Joe's Pizza 4.5 stars"},
        {"Acme\\n4.5", "Acme"},
        {"  Spaced   Out  ", "Spaced Out"},
        {"", ""},
        {"7-Eleven", "7-Eleven"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_rating_suffix(in), out) << in;
}

// Lengths from 3 to 80 pass. Interface words match in any case, and the filter costs some
// plausible names: Research Lab and Menu Cafe are refused, yet Map Room Bar passes.
TEST(IsBusinessNameCandidate, RefusesInterfaceTextsAndBadLengths) {
    for (const std::string& no :
         {std::string("ab"), std::string("ZOOM IN"), std::string("Accept cookies & continue"),
          std::string(81, 'x'), std::string("Research Lab"), std::string("Menu Cafe"),
          std::string("sign-in page"), std::string("I AGREE")}) {
        EXPECT_FALSE(is_business_name_candidate(no)) << no;
    }
    for (const std::string& yes : {std::string("Map Room Bar"), std::string("abc"), std::string(80, 'x'),
                                   std::string("Caf\u00E9 Roma"), std::string("Mapa")}) {
        EXPECT_TRUE(is_business_name_candidate(yes)) << yes;
    }
}

TEST(ParseResultCard, BadInputNeverFails) {
    EXPECT_FALSE(parse_result_card(""));
    // Two stray bytes become two replacement characters: 6 bytes, a name.
    EXPECT_EQ(parse_result_card("<div class=\"fontHeadlineSmall\">\xFF\xFE</div>")->name, "\uFFFD\uFFFD");
    // 0xC3 opens a two-byte character, but a space follows. The stray byte alone is replaced; the
    // space must survive as the gap before Bar.
    const auto r = parse_result_card("<div class=\"fontHeadlineSmall\">Caf\xC3 Bar</div>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Caf\uFFFD Bar");
    const std::string huge = kOpen + "<a aria-label=\"" + std::string(2'000'000, 'x') + "\"></a>";
    EXPECT_FALSE(parse_result_card(huge));
    // The href never closes, and each @ in it could begin a pair of coordinates, so this also
    // exercises repeated failed searches. The card has no name and is refused.
    const std::string unterminated = kOpen + "<a class=\"hfpxzc\" href=\"" + std::string(100'000, '@');
    EXPECT_FALSE(parse_result_card(unterminated));
}

}  // namespace
}  // namespace korvessa::scanner::parser
