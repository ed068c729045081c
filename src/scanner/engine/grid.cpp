/*
 * Computes the geographic points of a scan grid around a business location. Each shape first
 * yields offsets in units of the spacing, which are then converted to degrees, and the centre is
 * moved to the front of the list. Even sizes are raised to the next odd one so that a middle point
 * exists. grid_point_count repeats the shapes' counting rules without building points, so a change
 * to a shape's layout must be made in both places.
 */
#include "scanner/engine/grid.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace korvessa::scanner::engine {
namespace {

// A point's place in spacing units: north and east of the centre.
struct Offset {
    double north;
    double east;
    std::int32_t row;
    std::int32_t col;
};

// Row 0 is the southernmost and column 0 the westernmost: for n = 3, h is 1 and both offsets run
// from -1 to 1.
std::vector<Offset> square_offsets(std::int32_t n) {
    const std::int32_t h = n / 2;
    std::vector<Offset> out;
    out.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (std::int32_t row = 0; row < n; ++row)
        for (std::int32_t col = 0; col < n; ++col)
            out.push_back({static_cast<double>(row - h), static_cast<double>(col - h), row, col});
    return out;
}

// Rows shrink by one point per step away from the middle: n = 5 gives 3, 4, 5, 4 and 3 points, 19
// in all. The row gap of sqrt(3)/2 puts neighbours in adjacent rows one spacing apart.
std::vector<Offset> hexagon_offsets(std::int32_t n) {
    const std::int32_t h = n / 2;
    const double row_gap = std::sqrt(3.0) / 2.0;
    std::vector<Offset> out;
    for (std::int32_t u = -h; u <= h; ++u) {
        const std::int32_t count = n - std::abs(u);
        // Odd steps have an even number of points, so half a unit centres them: with n = 5 and u =
        // 1, the four points lie at -1.5, -0.5, 0.5 and 1.5.
        const double shift = (std::abs(u) % 2 == 1) ? 0.5 : 0.0;
        for (std::int32_t k = 0; k < count; ++k)
            out.push_back({u * row_gap, static_cast<double>(k - count / 2) + shift, u + h, k});
    }
    return out;
}

// Here row is the ring number and col the position along the ring, with the centre as ring 0.
std::vector<Offset> circle_offsets(std::int32_t n) {
    const std::int32_t h = n / 2;
    std::vector<Offset> out{{0.0, 0.0, 0, 0}};
    for (std::int32_t j = 1; j <= h; ++j) {
        const std::int32_t count = circle_ring_points(j);
        for (std::int32_t k = 0; k < count; ++k) {
            // Clockwise from due north: north = cos, east = sin.
            const double angle = 2.0 * std::numbers::pi * k / count;
            out.push_back({j * std::cos(angle), j * std::sin(angle), j, k});
        }
    }
    return out;
}

double clamp_latitude(double lat) { return std::clamp(lat, -kMaxGridLatitude, kMaxGridLatitude); }

// Values already in range, both 180 and -180 included, come back untouched, which the exact centre
// search relies on. Otherwise 190 becomes -170; for -190 fmod gives -10, the correction makes it
// 350, and the result is 170.
double wrap_longitude(double lon) {
    if (lon >= -180.0 && lon <= 180.0) return lon;
    double w = std::fmod(lon + 180.0, 360.0);
    if (w < 0) w += 360.0;
    return w - 180.0;
}

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

// cos_lat0: the cosine of the centre's (clamped) latitude, so that columns
// share a longitude.
GridPoint to_degrees(const Offset& o, double lat0, double lon0, double cos_lat0, double spacing) {
    const double lat = clamp_latitude(lat0 + o.north * spacing / kEarthRadiusMeters * kDegPerRad);
    // Meridians draw together towards the poles, so the same distance spans more degrees: at
    // latitude 60 the cosine is 0.5 and the step doubles.
    const double lon = wrap_longitude(lon0 + o.east * spacing / (kEarthRadiusMeters * cos_lat0) * kDegPerRad);
    return {lat, lon, o.row, o.col};
}

bool size_in_range(std::int32_t size) { return size >= 1 && size <= kMaxGridSize; }

std::int32_t odd_size(std::int32_t size) { return size % 2 == 0 ? size + 1 : size; }

}  // namespace

// Spaces points about one unit apart along the circumference: rings 1, 2 and 3 get 6, 13 and 19.
std::int32_t circle_ring_points(std::int32_t ring) {
    const auto around = static_cast<std::int32_t>(std::lround(2.0 * std::numbers::pi * ring));
    return std::max(6, around);
}

// An out-of-range size counts as 0, matching the empty grid. Size 4 or 5 gives 25 points for a
// square, 19 for a hexagon and 20 for a circle.
std::size_t grid_point_count(std::int32_t grid_size, models::GridShape shape) {
    if (!size_in_range(grid_size)) return 0;
    const std::int32_t n = odd_size(grid_size);
    const std::int32_t h = n / 2;
    std::size_t count = 0;
    switch (shape) {
    case models::GridShape::square: count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n); break;
    case models::GridShape::hexagon:
        for (std::int32_t u = -h; u <= h; ++u) count += static_cast<std::size_t>(n - std::abs(u));
        break;
    case models::GridShape::circle:
        count = 1;
        for (std::int32_t j = 1; j <= h; ++j) count += static_cast<std::size_t>(circle_ring_points(j));
        break;
    }
    return count;
}

std::vector<GridPoint> generate_grid(double center_latitude, double center_longitude, std::int32_t grid_size,
                                     double spacing_meters, models::GridShape shape) {
    // The finite checks matter because NaN or infinity would otherwise spread into every
    // coordinate.
    const bool usable = std::isfinite(center_latitude) && std::isfinite(center_longitude) &&
                        size_in_range(grid_size) && std::isfinite(spacing_meters) && spacing_meters > 0;
    if (!usable) {
        fmt::print(stderr, "[Grid] Defensive guard rejected inputs: grid_size={}, center=({},{}) spacing={} shape={}\n",
                   grid_size, center_latitude, center_longitude, spacing_meters, json::enum_text(shape));
        return {};
    }
    const std::int32_t n = odd_size(grid_size);
    std::vector<Offset> offsets;
    switch (shape) {
    case models::GridShape::square: offsets = square_offsets(n); break;
    case models::GridShape::hexagon: offsets = hexagon_offsets(n); break;
    case models::GridShape::circle: offsets = circle_offsets(n); break;
    }

    std::vector<GridPoint> points;
    // One extra slot for a centre that may have to be inserted, in which case the result is one
    // longer than grid_point_count.
    points.reserve(offsets.size() + 1);
    const double cos_lat0 = std::cos(clamp_latitude(center_latitude) / kDegPerRad);
    for (const auto& o : offsets)
        points.push_back(to_degrees(o, center_latitude, center_longitude, cos_lat0, spacing_meters));

    // Exact comparison works because the middle offset is exactly zero, and adding zero leaves the
    // coordinates unchanged unless they are clamped or wrapped.
    auto centre = std::find_if(points.begin(), points.end(), [&](const GridPoint& p) {
        return p.latitude == center_latitude && p.longitude == center_longitude;
    });
    if (centre == points.end()) {
        // Clamping near a pole moved the middle point: keep the business location itself in front.
        fmt::print(stderr, "[Grid] WARNING: No exact center found for {} grid. Inserting center at ({}, {})\n",
                   json::enum_text(shape), center_latitude, center_longitude);
        points.insert(points.begin(), GridPoint{center_latitude, center_longitude, 0, 0});
    } else {
        // Swaps instead of shifting: in a 3 by 3 square, indexes 0 and 4 trade places. List order
        // is therefore not strictly row by row, but each point carries its own row and col.
        std::iter_swap(points.begin(), centre);
    }
    return points;
}

}  // namespace korvessa::scanner::engine
