#pragma once
// The monthly search volume of a report's keyword, as stored in the report's
// extras under "market" and answered to the agent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace korvessa::reports {

struct MarketData {
    std::string keyword;                           // at most 200 characters
    std::optional<std::int64_t> monthly_searches;  // absent when the API gave none or failed
    std::string source;                            // "DataForSEO", then with the location used
    std::string collected_at;                      // RFC 3339 UTC
    std::optional<std::string> error;              // the failure the API reported, at most 300 characters
    friend bool operator==(const MarketData&, const MarketData&) = default;
};

// error = "DataForSEO error {code}: {message}", cut to 300 characters.
void set_api_error(MarketData& market, std::int32_t code, std::string_view message);

// The five keys in order, compact.
std::string market_data_json(const MarketData& market);

}  // namespace korvessa::reports

namespace korvessa::json {
template <>
struct RecordInfo<reports::MarketData> {
    using T = reports::MarketData;
    static constexpr std::string_view name = "MarketData";
    static constexpr auto fields = std::make_tuple(
        field("keyword", &T::keyword), field("monthly_searches", &T::monthly_searches),
        field("source", &T::source), field("collected_at", &T::collected_at), field("error", &T::error));
};
}  // namespace korvessa::json
