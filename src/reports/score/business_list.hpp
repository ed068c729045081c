#pragma once
// The businesses a scan saw across its grid, one entry per place id, the
// most visible first. The client audit finds the project's own business in
// it by name key and names the leaders when none matches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/scan.hpp"

namespace korvessa::reports {

struct ScanBusiness {
    std::string place_id;
    std::string name;
    std::optional<double> rating;
    std::optional<std::int32_t> review_count;
    std::optional<std::string> category;
    friend bool operator==(const ScanBusiness&, const ScanBusiness&) = default;
};

// Counts each place id once per point over the first 20 entries of every
// point's list (entries without a place id skipped); values come from the
// first occurrence. Order: points listed, then rated before unrated and the
// higher rating first, then first seen. Pure; never fails.
std::vector<ScanBusiness> grid_competitors(const std::vector<models::ScanResult>& results);

// The first business whose name has the same business-name key as `name`
// (the result parser's key, so "Joe's Plumbing" matches "JOE’S PLUMBING"),
// or nothing; a name whose key is empty matches nothing.
std::optional<ScanBusiness> find_business_by_name(const std::vector<ScanBusiness>& businesses,
                                                  std::string_view name);

}  // namespace korvessa::reports
