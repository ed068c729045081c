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

// A section stored before the ranks at each point were kept decides less
// than its scan can: restores the business's and the first competitor's ranks
// by point from the scan's results (`place_id` is the report's business).
// Only what is missing is filled, and only while the results still have the
// section's point count. True when something was filled. Pure.
bool restore_point_ranks(MapVisibilitySection& section, std::string_view place_id, std::string_view scan_id,
                         const std::vector<models::ScanResult>& results);

// Whether the section lacks ranks by point that restore_point_ranks could fill.
bool lacks_point_ranks(const MapVisibilitySection& section);

}  // namespace korvessa::reports
