#pragma once
// Prices, the choice between live and queue mode, the Maps task of one grid
// point, and the monthly spend-cap arithmetic.
#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/dataforseo/wire.hpp"

namespace korvessa::scanner::dataforseo {

inline constexpr double kPriorityPrice = 0.0012;
inline constexpr double kStandardPrice = 0.0006;
inline constexpr double kLivePrice = 0.002;  // every other mode text, "live" included

// USD per grid point. Exact, case-sensitive: "Priority" is priced as live.
double price_per_point(std::string_view mode);

// Exactly "priority" or "standard" run as queued tasks; everything else live.
bool is_queue_mode(std::string_view mode);

// month_spend + reserved_points x 0.002 + points x price(mode).
double estimate_dataforseo_cost(double month_spend_usd, std::int64_t reserved_points, std::uint64_t points,
                                std::string_view mode);

// The refusal text when projected spend meets the cap (both with 2 decimals).
std::string spend_cap_message(double projected, double cap);

// "{:.7},{:.7},14z": latitude then longitude, always seven decimals.
std::string location_coordinate(double latitude, double longitude);

// The live task of one point: seven keys, no priority and no tag.
MapsTaskRequest build_maps_task(std::string_view keyword, double latitude, double longitude,
                                std::string_view se_domain);

}  // namespace korvessa::scanner::dataforseo
