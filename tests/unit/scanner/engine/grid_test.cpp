/*
 * Checks generate_grid() and grid_point_count() for the three shapes: point counts, row and column
 * labels, spacing, refused inputs, and behaviour near the pole and across the 180-degree meridian.
 * Distances are measured with a separate great-circle formula and may differ from the spacing by 1
 * percent, while the hand-worked points must agree to 1e-9 degrees. Index 0 is expected to hold
 * the centre; square and hexagon grids get it there by swapping it with their first point.
 */
#include "scanner/engine/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace korvessa::scanner::engine {
namespace {

using models::GridShape;

// At this latitude the cosine is about 0.76, so a grid that forgot to widen its longitude steps
// would miss the 1 percent tolerance by far.
constexpr double kLat = 40.7128;
constexpr double kLon = -74.006;

// Great-circle distance in metres. It works from the sines of half the differences, which keeps
// precision for points only a kilometre apart. The row and col fields play no part, so tests may
// pass made-up points with 0, 0.
double haversine(const GridPoint& a, const GridPoint& b) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double dlat = (b.latitude - a.latitude) * rad;
    const double dlon = (b.longitude - a.longitude) * rad;
    const double h = std::pow(std::sin(dlat / 2), 2) +
                     std::cos(a.latitude * rad) * std::cos(b.latitude * rad) * std::pow(std::sin(dlon / 2), 2);
    return 2 * kEarthRadiusMeters * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

std::string shape_name(GridShape s) { return std::string(json::enum_text(s)); }

// Expected total, and the row and column the centre keeps after it has been moved to index 0.
struct CountCase {
    GridShape shape;
    std::int32_t size;
    std::size_t count;
    std::int32_t centre_row;
    std::int32_t centre_col;
};

TEST(GridGeometry, CountsCentreAndNeighbourSpacing) {
    // An even size acts like the next odd one: square 4 gives 25 points, as 5 does. With n = size
    // / 2 rounded down, a hexagon has 1 + 3n(n + 1) points, so size 5 gives 19. A circle adds
    // round(2 pi j) points for ring j, so size 5 gives 1 + 6 + 13 = 20.
    const CountCase cases[] = {
        {GridShape::square, 1, 1, 0, 0},   {GridShape::square, 3, 9, 1, 1},   {GridShape::square, 4, 25, 2, 2},
        {GridShape::square, 5, 25, 2, 2},  {GridShape::square, 7, 49, 3, 3},  {GridShape::square, 9, 81, 4, 4},
        {GridShape::hexagon, 1, 1, 0, 0},  {GridShape::hexagon, 3, 7, 1, 1},  {GridShape::hexagon, 5, 19, 2, 2},
        {GridShape::hexagon, 7, 37, 3, 3}, {GridShape::hexagon, 8, 61, 4, 4}, {GridShape::hexagon, 9, 61, 4, 4},
        {GridShape::circle, 1, 1, 0, 0},   {GridShape::circle, 3, 7, 0, 0},   {GridShape::circle, 5, 20, 0, 0},
        {GridShape::circle, 7, 39, 0, 0},  {GridShape::circle, 9, 64, 0, 0},
    };
    const double spacing = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(shape_name(c.shape) + " size " + std::to_string(c.size));
        const auto grid = generate_grid(kLat, kLon, c.size, spacing, c.shape);
        // Fatal on a mismatch, because grid[0] is read right after.
        ASSERT_EQ(grid.size(), c.count);
        EXPECT_EQ(grid_point_count(c.size, c.shape), c.count);
        EXPECT_EQ(grid[0], (GridPoint{kLat, kLon, c.centre_row, c.centre_col}));
        // A lone centre has no neighbour to measure.
        if (grid.size() == 1) continue;

        // Neighbours on a ring are not exactly one spacing apart: on ring 2 the arc between them
        // is 4 pi / 13, about 0.97. So only the distance from the centre is checked here.
        if (c.shape == GridShape::circle) {
            // Ring j lies j spacings from the centre.
            for (const auto& p : grid)
                EXPECT_NEAR(haversine(grid[0], p), p.row * spacing, 0.01 * spacing) << p.row << "/" << p.col;
            continue;
        }
        for (const auto& p : grid) {
            // Starts above the largest distance possible on the globe, so the first neighbour
            // replaces it.
            double nearest = 1e18;
            int within = 0;
            for (const auto& q : grid) {
                // Compares addresses, not values, so only the point itself is skipped. A duplicate
                // elsewhere in the grid would give a nearest distance of 0 and fail.
                if (&p == &q) continue;
                const double d = haversine(p, q);
                nearest = std::min(nearest, d);
                if (std::abs(d - spacing) <= 0.01 * spacing) ++within;
            }
            EXPECT_NEAR(nearest, spacing, 0.01 * spacing) << p.row << "/" << p.col;
            // Points on the edge have fewer neighbours, so only the centre is held to a number. In
            // a square the diagonals are about 1.41 spacings away and do not count, which leaves
            // 4.
            if (&p == &grid[0]) {
                EXPECT_EQ(within, c.shape == GridShape::square ? 4 : 6);
            }
        }
    }
}

TEST(GridGeometry, SquareRowsRunFromSouthAndColumnsFromWestWithCentreSwapped) {
    const auto grid = generate_grid(kLat, kLon, 3, 500, GridShape::square);
    ASSERT_EQ(grid.size(), 9u);
    // The south-west corner was first; it now sits where the centre was.
    EXPECT_EQ(grid[4].row, 0);
    EXPECT_EQ(grid[4].col, 0);
    for (std::size_t i = 1; i < grid.size(); ++i) {
        // Index 4 holds the displaced corner, which is checked above. Elsewhere the natural order
        // remains: i = 5 gives row 1, col 2.
        if (i == 4) continue;
        EXPECT_EQ(grid[i].row, static_cast<std::int32_t>(i / 3));
        EXPECT_EQ(grid[i].col, static_cast<std::int32_t>(i % 3));
    }
    EXPECT_LT(grid[4].latitude, kLat);
    EXPECT_LT(grid[4].longitude, kLon);
    EXPECT_GT(grid[8].latitude, kLat);  // row 2, col 2: north-east
    EXPECT_GT(grid[8].longitude, kLon);
    EXPECT_DOUBLE_EQ(grid[1].latitude, grid[4].latitude);  // one row
    EXPECT_DOUBLE_EQ(grid[3].longitude, grid[4].longitude);  // one column
}

TEST(GridGeometry, HexagonOddRowsShiftEastAndRowsAreCloser) {
    const double spacing = 1000;
    const auto grid = generate_grid(kLat, kLon, 5, spacing, GridShape::hexagon);
    // Finds a point by its label, since the centre swap makes indexes unreliable. A missing label
    // records a failure and returns an empty point, so the remaining checks still run.
    auto at = [&](std::int32_t row, std::int32_t col) {
        for (const auto& p : grid)
            if (p.row == row && p.col == col) return p;
        ADD_FAILURE() << "no point " << row << "/" << col;
        return GridPoint{};
    };
    // Row u = 1 (row 3) holds 4 points; its first sits half a spacing east
    // of the first of the middle row's 5 points.
    const GridPoint mid0 = at(2, 0);
    const GridPoint odd0 = at(3, 0);
    const GridPoint south0 = at(0, 0);
    // Both points are put on the same latitude, so only the eastward shift is measured and not the
    // gap between the rows.
    EXPECT_NEAR(haversine(mid0, GridPoint{mid0.latitude, odd0.longitude, 0, 0}), 0.5 * spacing, 0.01 * spacing);
    EXPECT_GT(odd0.longitude, mid0.longitude);
    // Measured along one meridian, so only the gap between rows counts: sqrt(3) / 2 of 1000 m,
    // about 866 m, the height of an equilateral triangle with sides of one spacing.
    EXPECT_NEAR(haversine(GridPoint{odd0.latitude, kLon, 0, 0}, GridPoint{mid0.latitude, kLon, 0, 0}),
                std::sqrt(3.0) / 2 * spacing, 0.01 * spacing);
    EXPECT_LT(south0.latitude, mid0.latitude);
}

TEST(GridGeometry, CircleRingsStartDueNorthAndRunClockwise) {
    const auto grid = generate_grid(kLat, kLon, 5, 800, GridShape::circle);
    ASSERT_EQ(grid[1].row, 1);
    ASSERT_EQ(grid[1].col, 0);
    EXPECT_DOUBLE_EQ(grid[1].longitude, kLon);
    EXPECT_GT(grid[1].latitude, kLat);
    // Ring 1 has six points 60 degrees apart, so this one lies at a bearing of 60: east of the
    // centre and still north of it.
    EXPECT_GT(grid[2].longitude, kLon);  // next clockwise: east of north
    EXPECT_GT(grid[2].latitude, kLat);
    EXPECT_EQ(grid[7].row, 2);  // six points on ring 1, then ring 2
    EXPECT_EQ(grid[7].col, 0);
}

TEST(GridGeometry, RefusesInputsItCannotUse) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        double lat, lon;
        std::int32_t size;
        double spacing;
    };
    // Each entry spoils one argument and keeps the others usable, so a refusal can only come from
    // that argument.
    const Case cases[] = {{nan, kLon, 5, 1000}, {kLat, inf, 5, 1000}, {kLat, kLon, 0, 1000},
                          {kLat, kLon, 100, 1000}, {kLat, kLon, -3, 1000}, {kLat, kLon, 5, 0},
                          {kLat, kLon, 5, -10}, {kLat, kLon, 5, nan}, {kLat, kLon, 5, inf}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon) + " size " + std::to_string(c.size) +
                     " spacing " + std::to_string(c.spacing));
        // Refusal means an empty grid, whichever shape is asked for.
        for (auto shape : {GridShape::square, GridShape::hexagon, GridShape::circle})
            EXPECT_TRUE(generate_grid(c.lat, c.lon, c.size, c.spacing, shape).empty());
    }
    // Size 99 is accepted while 100 above is refused, which pins the upper limit from both sides.
    EXPECT_EQ(generate_grid(kLat, kLon, 99, 10, GridShape::square).size(), 99u * 99u);
}

TEST(GridGeometry, ClampedPoleInsertsTheCentreAndLongitudesWrap) {
    // A step of 5000 m is about 0.045 degrees, so the northern row would reach about 89.995. Once
    // latitudes are clamped, none of the nine points is the exact centre, so it is inserted in
    // front as a tenth, labelled 0, 0.
    const auto polar = generate_grid(89.95, 10.0, 3, 5000, GridShape::square);
    ASSERT_EQ(polar.size(), 10u);
    EXPECT_EQ(polar[0], (GridPoint{89.95, 10.0, 0, 0}));
    // Starts at 1 because the inserted centre keeps the latitude it was given.
    for (std::size_t i = 1; i < polar.size(); ++i) EXPECT_LE(polar[i].latitude, kMaxGridLatitude);

    // At latitude -33 a step is about 0.054 degrees of longitude, so the first column east of the
    // centre would be near 180.04 and must come back as about -179.96.
    const auto edge = generate_grid(-33.0, 179.99, 5, 5000, GridShape::square);
    ASSERT_EQ(edge.size(), 25u);
    bool wrapped = false;
    for (const auto& p : edge) {
        EXPECT_GE(p.longitude, -180.0);
        EXPECT_LE(p.longitude, 180.0);
        wrapped = wrapped || p.longitude < 0;
    }
    EXPECT_TRUE(wrapped);
    // Nothing is clamped here, so the centre comes from the grid itself and keeps its label 2, 2.
    EXPECT_EQ(edge[0], (GridPoint{-33.0, 179.99, 2, 2}));
}

// ---------------------------------------------------------------- worked points

// One spacing is one degree of latitude (6371000 * pi / 180 m); at latitude
// 60 the cosine halves a degree of longitude, so one spacing east is two
// degrees. The points below are worked out by hand from the rules in
// grid.hpp, centre-first order included.
constexpr double kDegreeSpacing = 111194.92664455873;
constexpr double kHalfRoot3 = 0.8660254037844386;  // sin 60 = cos 30

struct WorkedGrid {
    GridShape shape;
    std::int32_t size;
    std::vector<GridPoint> points;
};

// The centre's cosine serves each row, so the rows at 59 and 61 also step by two degrees of
// longitude. In the circle, bearing 60 means cos 60 = 0.5 degrees north and sin 60 times two
// degrees east, which gives 60.5 and 10 + 2 * kHalfRoot3.
const WorkedGrid kWorked[] = {
    {GridShape::square,
     3,
     {{60, 10, 1, 1},  // the centre, swapped with the south-west corner
      {59, 10, 0, 1},
      {59, 12, 0, 2},
      {60, 8, 1, 0},
      {59, 8, 0, 0},
      {60, 12, 1, 2},
      {61, 8, 2, 0},
      {61, 10, 2, 1},
      {61, 12, 2, 2}}},
    {GridShape::hexagon,
     3,
     {{60, 10, 1, 1},  // swapped with the first point of the southern row
      {60 - kHalfRoot3, 11, 0, 1},
      {60, 8, 1, 0},
      {60 - kHalfRoot3, 9, 0, 0},  // odd rows: half a spacing (one degree) east
      {60, 12, 1, 2},
      {60 + kHalfRoot3, 9, 2, 0},
      {60 + kHalfRoot3, 11, 2, 1}}},
    {GridShape::circle,
     3,
     {{60, 10, 0, 0},
      {61, 10, 1, 0},  // due north, then clockwise every 60 degrees
      {60.5, 10 + 2 * kHalfRoot3, 1, 1},
      {59.5, 10 + 2 * kHalfRoot3, 1, 2},
      {59, 10, 1, 3},
      {59.5, 10 - 2 * kHalfRoot3, 1, 4},
      {60.5, 10 - 2 * kHalfRoot3, 1, 5}}},
};

TEST(GridGeometry, HandWorkedPointsOfEachShape) {
    for (const auto& c : kWorked) {
        SCOPED_TRACE(shape_name(c.shape) + " size " + std::to_string(c.size));
        const auto grid = generate_grid(60, 10, c.size, kDegreeSpacing, c.shape);
        // Fatal on a mismatch, because the loop indexes both lists by the same i.
        ASSERT_EQ(grid.size(), c.points.size());
        for (std::size_t i = 0; i < grid.size(); ++i) {
            SCOPED_TRACE("point " + std::to_string(i));
            EXPECT_EQ(grid[i].row, c.points[i].row);
            EXPECT_EQ(grid[i].col, c.points[i].col);
            EXPECT_NEAR(grid[i].latitude, c.points[i].latitude, 1e-9);
            EXPECT_NEAR(grid[i].longitude, c.points[i].longitude, 1e-9);
        }
    }
    // Ring 2 of a circle: round(4 pi) = 13 points, the first due north.
    const auto circle = generate_grid(60, 10, 5, kDegreeSpacing, GridShape::circle);
    ASSERT_EQ(circle.size(), 1u + 6u + 13u);
    EXPECT_EQ(circle[7].row, 2);
    EXPECT_EQ(circle[7].col, 0);
    // Ring 2 lies two spacings out, which is two degrees north of 60.
    EXPECT_NEAR(circle[7].latitude, 62, 1e-9);
    EXPECT_NEAR(circle[7].longitude, 10, 1e-9);
    // Columns start again at 0 on each ring, so the last of 13 points has column 12.
    EXPECT_EQ(circle.back().col, 12);
}

}  // namespace
}  // namespace korvessa::scanner::engine
