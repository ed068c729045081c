#include "reports/score/rating.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace korvessa::reports {

namespace {

// Well past any rating, and small enough that a millionth stays exact.
constexpr double kLargest = 1e12;

// Tenths of the rating's absolute value. The value is first taken to the
// millionth, which no rating or mean of ratings is written past and which
// swallows the noise binary arithmetic leaves far below it; the half is then
// rounded up on that decimal.
std::optional<std::int64_t> tenths(double rating) {
    if (!std::isfinite(rating) || std::fabs(rating) >= kLargest) return std::nullopt;
    const auto millionths = static_cast<std::int64_t>(std::round(std::fabs(rating) * 1e6));
    return (millionths + 50'000) / 100'000;
}

}  // namespace

std::string rating_text(double rating) {
    const auto t = tenths(rating);
    if (!t) {
        char buf[400];
        const int n = std::snprintf(buf, sizeof buf, "%.1f", rating);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    const bool negative = rating < 0 && *t != 0;
    return (negative ? "-" : "") + std::to_string(*t / 10) + "." + std::to_string(*t % 10);
}

double rating_value(double rating) {
    const auto t = tenths(rating);
    if (!t) return rating;
    const double v = static_cast<double>(*t) / 10.0;
    return rating < 0 && *t != 0 ? -v : v;
}

}  // namespace korvessa::reports
