#pragma once
// Whole-page fallback: the businesses of a result page read by a cascade of
// page-wide patterns, for pages whose cards could not be read.
#include <string_view>
#include <vector>

#include "models/scan.hpp"

namespace korvessa::scanner::parser {

// Businesses in page order, duplicates (by name key) removed; only name,
// rating and review count are set. Empty when no strategy finds a name.
// Pure, accepts any bytes, thread-safe.
std::vector<models::TopResult> extract_results_fallback(std::string_view page_html);

namespace detail {
std::vector<models::TopResult> extract_valid_results_fallback(std::string_view page_html);
}

}  // namespace korvessa::scanner::parser
