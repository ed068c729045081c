/*
 * Holds the pure pricing and formatting helpers, with no state between calls. Mode texts are
 * compared exactly, and the number formatting is shared by the cap message and the coordinate
 * text.
 */
#include "scanner/dataforseo/pricing.hpp"

#include <fmt/format.h>

#include <cmath>

namespace korvessa::scanner::dataforseo {

namespace {

// Fixed decimals as the API and the user expect them; a NaN reads "NaN".
std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    return fmt::format("{:.{}f}", v, decimals);
}

}  // namespace

double price_per_point(std::string_view mode) {
    if (mode == "priority") return kPriorityPrice;
    if (mode == "standard") return kStandardPrice;
    return kLivePrice;
}

bool is_queue_mode(std::string_view mode) { return mode == "priority" || mode == "standard"; }

// Reserved points are charged at the live price whatever the mode. With 10 USD spent, 100 reserved
// and 50 standard points: 10 + 0.2 + 0.03 = 10.23.
double estimate_dataforseo_cost(double month_spend_usd, std::int64_t reserved_points, std::uint64_t points,
                                std::string_view mode) {
    return month_spend_usd + static_cast<double>(reserved_points) * kLivePrice +
           static_cast<double>(points) * price_per_point(mode);
}

// Only formats; the comparison with the cap is the caller's. Rounding applies, so 49.996 reads as
// 50.00.
std::string spend_cap_message(double projected, double cap) {
    return fmt::format(
        "Monthly DataForSEO spend cap reached: ${} projected this month (recorded spend plus this scan's "
        "estimate) meets the ${} cap set in Korvessa. No tasks were submitted.",
        fixed(projected, 2), fixed(cap, 2));
}

// 51.5 and -0.12 give "51.5000000,-0.1200000,14z".
std::string location_coordinate(double latitude, double longitude) {
    return fixed(latitude, 7) + "," + fixed(longitude, 7) + ",14z";
}

// Priority and tag keep their defaults here, as queue tasks add them on top.
MapsTaskRequest build_maps_task(std::string_view keyword, double latitude, double longitude,
                                std::string_view se_domain) {
    MapsTaskRequest t;
    t.keyword = std::string(keyword);
    t.location_coordinate = location_coordinate(latitude, longitude);
    t.se_domain = std::string(se_domain);
    return t;
}

}  // namespace korvessa::scanner::dataforseo
