#pragma once
// One result card of a Maps result page read into a TopResult, and the small
// text judgements the page parser and the whole-page fallback share.
// All functions are pure, accept any bytes and are thread-safe.
#include <optional>
#include <string>
#include <string_view>

#include "models/scan.hpp"

namespace korvessa::scanner::parser {

// The card's business (name, rating, review count, place link, coordinates,
// place id, category, address; never the domain), or nothing when the card
// holds no acceptable name. The name keeps its character references.
std::optional<models::TopResult> parse_result_card(std::string_view card_html);

// False for texts of 2 bytes or less or over 80 bytes, for the labels of the
// Maps interface and consent dialogs, and for texts containing one of their
// phrases ("search", "menu", "cookie", ...) in any letter case.
bool is_business_name_candidate(std::string_view text);

// A label or headline cut down to its name: line breaks (real or "\n")
// become spaces, the text after " · " goes, a trailing rating/review part
// goes, the text from " (" goes, white space is collapsed. May be empty.
std::string strip_rating_suffix(std::string_view text);

// A place identifier ("0x…:0x…", "ChIJ…" or a decimal cid) or nothing;
// "%3A" is read as ":".
std::optional<std::string> parse_place_id(std::string_view text);

// Whether a detail line reads as an address: a street number with a street
// word, or a "City, ST 12345" tail.
bool looks_like_address(std::string_view line);

namespace detail {
// The same operations on text already known to be valid UTF-8.
std::optional<models::TopResult> parse_valid_card(std::string_view card_html);
std::string strip_valid_rating_suffix(std::string_view text);
bool valid_looks_like_address(std::string_view line);
}  // namespace detail

}  // namespace korvessa::scanner::parser
