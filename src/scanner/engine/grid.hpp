#pragma once
// Scan grids: the points a scan visits around a business, in the fixed order
// that the front end's drawings and a project's `last_scan_ranks` rely on.
// The scan engine and the grid preview command share this one generator.
//
// Order, with h = size / 2 (rounded down) and s the spacing:
//   square:  rows from the south, each from the west; row 0 is the southern
//            row, col 0 the western column.
//   hexagon: rows u = -h..h from the south, sqrt(3)/2 * s apart; row u holds
//            size - |u| points from the west, odd rows shifted s/2 east;
//            `row` = u + h, `col` = index within the row.
//   circle:  the centre (row 0, col 0), then rings j = 1..h of
//            max(6, round(2*pi*j)) points at j * s, clockwise from due north;
//            `row` = ring, `col` = index within the ring.
// For square and hexagon grids the centre is then exchanged with the first
// point, so every list starts with the centre.
//
// Metres become degrees on a sphere of radius 6,371,000 m; east-west
// offsets use the cosine of the centre's latitude, so each column keeps one
// longitude. Latitudes are clamped
// to [-89.9, 89.9], longitudes outside [-180, 180] are wrapped back into it.
//
// Thread-safety: pure functions.
#include "models/enums.hpp"
#include "models/grid_point.hpp"

#include <cstdint>
#include <vector>

namespace korvessa::scanner::engine {

using models::GridPoint;

inline constexpr double kEarthRadiusMeters = 6371000.0;
inline constexpr double kMaxGridLatitude = 89.9;
inline constexpr std::int32_t kMaxGridSize = 99;

// The points of a grid, the centre first. Refuses (empty list, one "[Grid]"
// line on standard error) a coordinate that is not finite, a size outside
// 1..99, or a spacing that is not a finite number above 0. An even size is
// raised to the next odd one. When clamping leaves no point exactly on the
// centre, the centre itself (row 0, col 0) is put in front.
std::vector<GridPoint> generate_grid(double center_latitude, double center_longitude, std::int32_t grid_size,
                                     double spacing_meters, models::GridShape shape);

// How many points a grid of that size and shape has (the size raised to odd
// first); 0 for a size outside 1..99. Matches generate_grid away from the
// poles, where no centre is inserted.
std::size_t grid_point_count(std::int32_t grid_size, models::GridShape shape);

// Points of circle ring j (j >= 1): max(6, round(2*pi*j)).
std::int32_t circle_ring_points(std::int32_t ring);

}  // namespace korvessa::scanner::engine
