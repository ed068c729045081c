#pragma once
// A stored business list read straight from its text, without a JSON tree:
// every point of a scan holds one, and the leaderboard, the audit search and
// the results answers read them by the thousand. It reads the lists this
// program writes (an array of flat business objects or names) and gives up,
// answering nothing, on any text it is not sure to read as the tree reader
// does (a \u escape, a nested value, an odd number or byte); the caller then
// reads that text the slow way.
#include <optional>
#include <string_view>
#include <vector>

#include "models/scan.hpp"

namespace korvessa::models {

// The fields a reader keeps (the name always); the others are still checked
// as the tree reader checks them, since a wrong one empties the whole list.
enum TopResultField : unsigned {
    kTopRating = 1u << 0,
    kTopReviewCount = 1u << 1,
    kTopPlaceId = 1u << 2,
    kTopPlaceUrl = 1u << 3,
    kTopDomain = 1u << 4,
    kTopAddress = 1u << 5,
    kTopPosition = 1u << 6,  // latitude and longitude
    kTopCategory = 1u << 7,
    kTopAllFields = ~0u,
};

std::optional<std::vector<TopResult>> read_top_results_direct(std::string_view text,
                                                              unsigned fields = kTopAllFields);

// parse_top_results with only `fields` kept (the others left empty).
std::vector<TopResult> parse_top_results_fields(std::string_view text, unsigned fields);

// The tree reader alone (what parse_top_results falls back to).
std::vector<TopResult> parse_top_results_by_tree(std::string_view text);

}  // namespace korvessa::models
