/*
 * Shapes a market record's failure text and its JSON form; the 300-character cut falls on the
 * finished line, so prefix and code count too.
 */
#include "reports/agent/market_data.hpp"

#include "models/report_text.hpp"
#include "reports/agent/text_rules.hpp"

namespace korvessa::reports {

void set_api_error(MarketData& market, std::int32_t code, std::string_view message) {
    market.error =
        truncate_chars("DataForSEO error " + std::to_string(code) + ": " + std::string(message), 300);
}

std::string market_data_json(const MarketData& market) { return models::to_clean_json(market); }

}  // namespace korvessa::reports
