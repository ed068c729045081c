#pragma once
// A Maps result page read into the outcome of one grid point: the project's
// business's rank (1 to 20), whether it was seen at all (positions 1 to 40)
// and the first 20 businesses in page order.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/scan.hpp"

namespace korvessa::scanner::parser {

struct ParsedResults {
    // Present only when the business was matched at position 1 to 20.
    std::optional<std::int32_t> rank;
    // True when matched at any counted position from 1 to 40.
    bool found = false;
    // The first 20 counted entries (sponsored ones left out when asked).
    std::vector<models::TopResult> top_results;
    // Set (and everything above left empty) when the page ran out of the
    // parser's CPU budget: what was read is incomplete, so it is no answer.
    std::optional<std::string> error;
    friend bool operator==(const ParsedResults&, const ParsedResults&) = default;
};

// Cuts the page into result cards, reads them (falling back to whole-page
// patterns when no card reads), drops duplicate businesses, leaves sponsored
// listings out of the positions when `ignore_sponsored` is set, and ranks
// the business whose name key equals that of `business_name`.
//
// Pure function of its three inputs: accepts any bytes (an empty or
// unreadable page gives no rank, not found and no businesses). A page too
// costly to read within the CPU budget (kParseBudget) gives kTooCostlyText
// in `error` instead of a result.
// Thread-safe; CPU-bound, so run it on the blocking pool. Writes its
// diagnostic lines ("[Parse] Card segmentation: ...", ...) to `log`,
// standard error by default; nullptr writes nothing.
inline constexpr std::string_view kTooCostlyText =
    "Page too costly to parse: the result page exceeded the parser's time budget";

ParsedResults parse_results_page(std::string_view page_html, std::string_view business_name,
                                 bool ignore_sponsored);
ParsedResults parse_results_page(std::string_view page_html, std::string_view business_name,
                                 bool ignore_sponsored, std::ostream* log);

}  // namespace korvessa::scanner::parser
