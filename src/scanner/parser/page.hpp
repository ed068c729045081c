#pragma once
// A Maps result page read into the outcome of one grid point: the project's
// business's rank (1 to 20), whether it was seen at all (positions 1 to 40)
// and the first 20 businesses in page order.
#include <cstdint>
#include <iosfwd>
#include <optional>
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
    friend bool operator==(const ParsedResults&, const ParsedResults&) = default;
};

// Cuts the page into result cards, reads them (falling back to whole-page
// patterns when no card reads), drops duplicate businesses, leaves sponsored
// listings out of the positions when `ignore_sponsored` is set, and ranks
// the business whose name key equals that of `business_name`.
//
// Pure function of its three inputs: never fails, accepts any bytes (an
// empty or unreadable page gives no rank, not found and no businesses).
// Thread-safe; CPU-bound, so run it on the blocking pool. Writes its
// diagnostic lines ("[Parse] Card segmentation: ...", ...) to `log`,
// standard error by default; nullptr writes nothing.
ParsedResults parse_results_page(std::string_view page_html, std::string_view business_name,
                                 bool ignore_sponsored);
ParsedResults parse_results_page(std::string_view page_html, std::string_view business_name,
                                 bool ignore_sponsored, std::ostream* log);

}  // namespace korvessa::scanner::parser
