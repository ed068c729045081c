#pragma once
// Builds Maps-like result markup for the parser tests: cards shaped like the
// live result list (article tag, result link, headline, rating spans,
// details lines) and pages around them.
#include <string>
#include <vector>

namespace korvessa::scanner::parser::testing {

// How a sponsored listing is marked, in the three forms the page carries.
enum class Sponsored { no, aria, article, reverse };

struct CardSpec {
    std::string name;               // as it appears in the markup (references allowed)
    std::string rating = "4.5";     // empty: no rating element
    std::string reviews = "1,234";  // empty: no review count
    std::string link =
        "https://maps.example/maps/place/X/@40.7128,-74.0060,17z/data=!3m1!1s0x1a2b3c%3A0x4d5e6f!8m2";
    std::string details = "Italian restaurant \u00B7 $$ \u00B7 123 Main St";
    Sponsored sponsored = Sponsored::no;
};

inline std::string card_html(const CardSpec& c) {
    std::string h = "<div class=\"Nv2PK THOPZb\" role=\"article\" aria-label=\"" + c.name + "\">";
    if (c.sponsored == Sponsored::article) h += "<span class=\"jHLihd\">Sponsored</span>";
    h += "\n<a class=\"hfpxzc\" aria-label=\"" + c.name + "\" href=\"" + c.link + "\"></a>\n";
    h += "<div class=\"NrDZNb\">";
    if (c.sponsored == Sponsored::aria) h += "<span aria-label=\"Sponsored\" role=\"img\"></span>";
    if (c.sponsored == Sponsored::reverse) h += "<span class=\"jHLihd\">Sponsored</span>";
    h += "<div class=\"qBF1Pd fontHeadlineSmall \">" + c.name + "</div></div>\n";
    if (!c.rating.empty()) {
        std::string label = c.rating + " stars" + (c.reviews.empty() ? "" : " " + c.reviews + " Reviews");
        h += "<span class=\"ZkP5Je\" aria-label=\"" + label + "\" role=\"img\"><span class=\"MW4etd\">" +
             c.rating + "</span>";
        if (!c.reviews.empty()) h += "<span class=\"UY7F9\">(" + c.reviews + ")</span>";
        h += "</span>\n";
    }
    h += "<div class=\"W4Efsd\">" + c.details + "</div>\n";
    h += "<div class=\"Rwjeuc\"><button class=\"g88MCb\" "
         "aria-label=\"Directions\">Directions</button></div>\n";
    h += "</div>\n";
    return h;
}

inline std::string page_html(const std::vector<CardSpec>& cards) {
    std::string h = "<!DOCTYPE html><html><head><title>pizza - Maps</title></head><body>\n";
    h += "<div role=\"feed\" aria-label=\"Results for pizza\">\n";
    for (const auto& c : cards) h += card_html(c);
    h += "</div></body></html>\n";
    return h;
}

// Cards named "Business 1" ... "Business n".
inline std::vector<CardSpec> numbered_cards(int n) {
    std::vector<CardSpec> cards;
    for (int i = 1; i <= n; ++i) cards.push_back(CardSpec{.name = "Business " + std::to_string(i)});
    return cards;
}

}  // namespace korvessa::scanner::parser::testing
