#pragma once
// One point of a scan grid as the grid generator lists it (the centre first).
#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace korvessa::models {

struct GridPoint {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    std::int32_t row = 0;  // row, or ring for ring-shaped grids
    std::int32_t col = 0;  // column, or index within the ring
    friend bool operator==(const GridPoint&, const GridPoint&) = default;
};

// The answer of `preview_grid`: the points in the generator's order.
std::string serialize_grid_preview(const std::vector<GridPoint>& points);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::GridPoint> {
    using T = models::GridPoint;
    static constexpr std::string_view name = "GridPoint";
    static constexpr auto fields =
        std::make_tuple(field("latitude", &T::latitude), field("longitude", &T::longitude),
                        field("row", &T::row), field("col", &T::col));
};
}  // namespace korvessa::json
