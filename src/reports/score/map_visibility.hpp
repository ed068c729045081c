#pragma once
// The map-visibility section of a report: how visible one business is across
// the grid of one completed scan, and who beats it. Computed from the stored
// results alone. The same computation decides whether a place belongs to a
// scan at all (report creation refuses a place the scan never observed).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/analytics.hpp"
#include "models/scan.hpp"
#include "reports/audit/sections.hpp"

namespace korvessa::reports {

struct ObservedBusiness {
    std::string name;
    std::optional<std::string> place_id;
};

// The place was not among the scan's businesses; up to 10 that were.
struct PlaceNotInScan {
    std::string place_id;
    std::vector<ObservedBusiness> observed;
};
std::string place_not_in_scan_error(const PlaceNotInScan& e);

struct MapVisibilityResult {
    std::optional<MapVisibilitySection> section;
    std::optional<PlaceNotInScan> not_found;
};

// `grid_size` and `grid_shape` are left empty (the collection sets them from
// the project). Pure; fails only when the place is not observed.
MapVisibilityResult build_map_visibility(const models::Scan& scan, const std::vector<models::ScanResult>& results,
                                         std::string_view place_id, std::string_view keyword,
                                         std::string_view collected_at);

struct TopCompetitorRanks {
    std::string place_id;
    std::string name;
    std::vector<models::PointRank> point_ranks;
};

// The business leading the section's competitor table, when it has a place
// id, with its rank at every point where it has one.
std::optional<TopCompetitorRanks> top_competitor_point_ranks(std::string_view scan_id,
                                                             const std::vector<models::ScanResult>& results,
                                                             const MapVisibilitySection& section);

}  // namespace korvessa::reports
