/*
 * Turns the HTML of one card into a result by running patterns over it in a fixed order: name
 * first, then link, then detail block. A card without an acceptable name ends the parse at once,
 * while a missing link or detail block merely leaves its fields unset. The public functions set up
 * a match budget and a valid UTF-8 view, then hand over to their counterparts in detail, which
 * assume both are in place. The name filter works on plain bytes and needs neither.
 */
#include "scanner/parser/card.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "scanner/parser/names.hpp"
#include "scanner/parser/patterns.hpp"
#include "scanner/parser/text.hpp"

namespace korvessa::scanner::parser {
namespace {

// Compared with the whole text, ignoring ASCII case: "map" is refused, "Maple Cafe" is not.
constexpr std::array<std::string_view, 31> kInterfaceLabels{
    "Search",        "Menu",
    "Close",         "Back",
    "Directions",    "Share",
    "Save",          "Website",
    "Call",          "Zoom in",
    "Zoom out",      "Map",
    "Satellite",     "Layers",
    "Street View",   "Google",
    "Terms",         "Privacy",
    "Leaflet",       "Sponsored",
    "Sign In",       "Language: English",
    "All Languages", "Reject All",
    "Accept All",    "Accept",
    "Reject",        "Agree",
    "I Agree",       "Got It",
    "Continue",
};

// Searched for anywhere in the lower-cased text, so an entry containing a capital letter would
// never match.
constexpr std::array<std::string_view, 21> kInterfacePhrases{
    "search",         "menu",
    "zoom",           "layer",
    "toggle",         "show your location",
    "send feedback",  "keyboard shortcuts",
    "report",         "terms of",
    "language:",      "sign in",
    "sign-in",        "all languages",
    "reject all",     "accept all",
    "consent",        "cookie",
    "gdpr",           "i agree",
    "accept cookies",
};

constexpr std::string_view kMiddleDot = "\u00B7";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Writes both fields each time; a group that took no part in the match clears its field instead of
// leaving an older value.
void take_rating(models::TopResult& r, const Match& m, int rating_group, int count_group) {
    r.rating = m.has(rating_group) ? text::read_rating(m.group(rating_group)) : std::nullopt;
    r.review_count = m.has(count_group) ? text::read_review_count(m.group(count_group)) : std::nullopt;
}

// Name, rating and review count from the first label pattern whose match
// carries an acceptable name.
bool name_from_labels(std::string_view card, const Regex& re, models::TopResult& r) {
    bool named = false;
    re.for_each(card, [&](const Match& m) {
        const std::string_view name = text::trim(m.group(1));
        // Returning true moves on to the next match, so a refused label such as "Share" does not
        // end the search; false below stops it at the first accepted name.
        if (!is_business_name_candidate(name)) return true;
        r.name = std::string(name);
        take_rating(r, m, 2, 3);
        named = true;
        return false;
    });
    return named;
}

// The headline's text, then the rating from the ZkP5Je label or else the
// MW4etd/UY7F9 spans. Only the first headline is considered.
bool name_from_headline(std::string_view card, models::TopResult& r) {
    const auto headline = patterns::headline_name_re().find(card);
    if (!headline) return false;
    const std::string_view name = text::trim(headline->group(1));
    if (!is_business_name_candidate(name)) return false;
    r.name = std::string(name);
    if (const auto m = patterns::zkp5je_rating_re().find(card)) {
        take_rating(r, *m, 1, 2);
    } else if (const auto m2 = patterns::rating_reviews_re().find(card)) {
        take_rating(r, *m2, 1, 2);
    }
    return true;
}

void set_coordinates(std::string_view link, models::TopResult& r) {
    const auto m = patterns::at_coords_re().find(link);
    if (!m) return;
    const auto lat = text::read_decimal(m->group(1));
    const auto lng = text::read_decimal(m->group(2));
    if (!lat || !lng) return;
    // Written as negated <= tests so that a NaN is refused as well. The limits themselves pass,
    // and latitude and longitude are set together or not at all.
    if (!(std::fabs(*lat) <= 90.0) || !(std::fabs(*lng) <= 180.0)) return;
    r.latitude = lat;
    r.longitude = lng;
}

// The text after `marker` up to `stop` (or the end), trimmed; nothing when
// the marker is absent.
std::optional<std::string_view> after_marker(std::string_view link, std::string_view marker, char stop) {
    const std::size_t at = link.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = link.substr(at + marker.size());
    // Without a stop character find() gives npos and the whole rest is kept. With '&',
    // "cid=123456&hl=en" yields "123456".
    rest = rest.substr(0, rest.find(stop));
    return text::trim(rest);
}

// The "!1s" value is preferred, but if it does not have the shape of an identifier the "cid="
// parameter still gets its chance. Just the first occurrence of each marker is looked at.
std::optional<std::string> place_id_from_link(std::string_view link) {
    if (const auto id = after_marker(link, "!1s", '!')) {
        if (auto accepted = parse_place_id(*id)) return accepted;
    }
    if (const auto cid = after_marker(link, "cid=", '&')) return parse_place_id(*cid);
    return std::nullopt;
}

void set_place(std::string_view card, models::TopResult& r) {
    const auto m = patterns::result_link_re().find(card);
    if (!m) return;
    const int group = m->has(1) ? 1 : m->has(2) ? 2 : 0;
    if (group == 0) return;
    // Decoded before it is searched or stored, so place_url holds "&" where the attribute had
    // "&amp;".
    std::string link = decode_html_entities(m->group(group));
    set_coordinates(link, r);
    r.place_id = place_id_from_link(link);
    // Moved last, because the coordinate and identifier steps above still read the link.
    r.place_url = std::move(link);
}

bool is_price_level(std::string_view s) { return s == "$" || s == "$$" || s == "$$$" || s == "$$$$"; }

// "4.5(1,234)", "4.5 stars": digits and points only once white space,
// parentheses and commas are gone, or a leading number with a point.
bool is_rating_line(std::string_view line) {
    std::string compact;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t start = i;
        const char32_t c = text::next_char(line, i);
        if (text::is_white_space(c) || c == '(' || c == ')' || c == ',') continue;
        compact.append(line.substr(start, i - start));
    }
    if (compact.empty()) return false;
    std::size_t run = 0;
    bool point = false;
    while (run < compact.size() && (is_ascii_digit(compact[run]) || compact[run] == '.')) {
        point = point || compact[run] == '.';
        ++run;
    }
    return run == compact.size() || point;
}

// Keeps status lines out of the category: "Closed" is short, has letters and no digits, so
// is_category_text() would accept it.
bool mentions_hours_or_reviews(std::string_view line) {
    const std::string lower = text::to_lower(line);
    for (std::string_view word : {"review", "closed", "open", "hours"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// The limits are in bytes, not characters. One digit anywhere refuses the line, and at least one
// letter is required, so "Coffee shop" passes while "---" does not.
bool is_category_text(std::string_view line) {
    if (line.size() < 3 || line.size() > 60) return false;
    bool letter = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char32_t c = text::next_char(line, i);
        if (c >= '0' && c <= '9') return false;
        letter = letter || text::is_alphabetic(c);
    }
    return letter;
}

// Sorts one piece of the detail block. Price, rating and hours lines are thrown out first, then
// the address test runs before the category test. The first address and the first category win; a
// further address is dropped rather than being tried as a category.
void consider_detail_piece(std::string_view piece, models::TopResult& r) {
    const std::string line = text::collapse_white_space(piece);
    if (line.empty() || is_price_level(line) || is_rating_line(line) || mentions_hours_or_reviews(line))
        return;
    const std::string cleaned =
        text::collapse_white_space(patterns::price_prefix_re().replace_first(line, ""));
    if (cleaned.empty()) return;
    if (detail::valid_looks_like_address(cleaned)) {
        if (!r.address) r.address = cleaned;
        return;
    }
    if (!r.category && is_category_text(cleaned)) r.category = cleaned;
}

void set_details(std::string_view card, models::TopResult& r) {
    const auto m = patterns::details_block_re().find(card);
    if (!m) return;
    // Tags become line breaks so that text from neighbouring elements does not run together.
    // Entities are decoded afterwards, since a decoded "&lt;" could otherwise be taken for the
    // start of a tag.
    const std::string details = decode_html_entities(patterns::tag_re().replace_all(m->group(1), "\n"));
    std::string_view rest = details;
    while (true) {
        const std::size_t lf = rest.find('\n');
        const std::size_t dot = rest.find(kMiddleDot);
        // npos is the largest size_t, so min() picks whichever separator exists, or the nearer of
        // two, and gives npos just when both are missing.
        const std::size_t cut = std::min(lf, dot);
        if (cut == std::string_view::npos) {
            consider_detail_piece(rest, r);
            return;
        }
        consider_detail_piece(rest.substr(0, cut), r);
        // A line break is one byte, but the middle dot takes two in UTF-8; removing too few would
        // leave half a character at the start of the next piece.
        rest.remove_prefix(cut + (cut == lf ? 1 : kMiddleDot.size()));
    }
}

}  // namespace

// Does not trim: " Close " with its spaces would slip past the whole-label comparison, so the
// callers here trim or collapse the text first.
bool is_business_name_candidate(std::string_view text) {
    if (text.size() < 3 || text.size() > 80) return false;
    for (std::string_view label : kInterfaceLabels) {
        if (ascii_iequals(text, label)) return false;
    }
    const std::string lower = text::to_lower(text);
    for (std::string_view phrase : kInterfacePhrases) {
        if (lower.find(phrase) != std::string::npos) return false;
    }
    return true;
}

// Checks the shape, not whether the characters after the prefix are valid. "0x1a%3A0x2b3c4d"
// becomes "0x1a:0x2b3c4d", 13 characters against a minimum of 12, and is returned in that decoded
// form. A purely decimal identifier needs six digits, so "12345" is refused.
std::optional<std::string> parse_place_id(std::string_view input) {
    const std::string id = text::replace_all(input, "%3A", ":");
    const std::string_view v = id;
    if (v.starts_with("0x") && v.find(":0x") != std::string_view::npos && v.size() >= 12) return id;
    if (v.starts_with("ChIJ") && v.size() >= 10) return id;
    if (v.size() >= 6) {
        bool digits = true;
        for (char c : v) digits = digits && is_ascii_digit(c);
        if (digits) return id;
    }
    return std::nullopt;
}

std::string strip_rating_suffix(std::string_view input) {
    const MatchBudget budget(kParseBudget);
    const text::Utf8Text valid(input);
    return detail::strip_valid_rating_suffix(valid.view());
}

bool looks_like_address(std::string_view line) {
    const MatchBudget budget(kParseBudget);
    const text::Utf8Text valid(line);
    return detail::valid_looks_like_address(valid.view());
}

std::optional<models::TopResult> parse_result_card(std::string_view card_html) {
    const MatchBudget budget(kParseBudget);
    // Must outlive the call below, which works on a view taken from it. The result holds its own
    // strings, so nothing refers to it afterwards.
    const text::Utf8Text valid(card_html);
    return detail::parse_valid_card(valid.view());
}

namespace detail {

std::string strip_valid_rating_suffix(std::string_view input) {
    // Line breaks go first so that a separator next to one is still found: "Joe's Diner\n· Open"
    // becomes "Joe's Diner · Open" and is then cut to "Joe's Diner". The second replacement
    // handles a backslash followed by the letter n, as found in escaped text.
    std::string s = text::replace_all(text::replace_all(input, "\n", " "), "\\n", " ");
    if (const std::size_t dot = s.find(" \u00B7 "); dot != std::string::npos) s.resize(dot);
    s = patterns::trailing_rating_re().replace_first(s, "");
    if (const std::size_t paren = s.find(" ("); paren != std::string::npos) s.resize(paren);
    return text::collapse_white_space(s);
}

bool valid_looks_like_address(std::string_view line) {
    if (line.empty()) return false;
    // The street pattern is tried just for lines starting with a digit; the city pattern below is
    // tried for either kind. The empty check above is what makes front() valid.
    if (is_ascii_digit(line.front()) && patterns::street_suffix_re().is_match(line)) return true;
    return patterns::city_state_zip_re().is_match(line);
}

std::optional<models::TopResult> parse_valid_card(std::string_view card) {
    models::TopResult r;
    // The || chain tries a later source just when the earlier ones gave no name. A failed attempt
    // leaves r untouched, so the same object can be passed along.
    const bool named = name_from_labels(card, patterns::aria_label_first_line_re(), r) ||
                       name_from_labels(card, patterns::aria_name_rating_re(), r) ||
                       name_from_headline(card, r);
    if (!named) return std::nullopt;
    set_place(card, r);
    set_details(card, r);
    return r;
}

}  // namespace detail
}  // namespace korvessa::scanner::parser
