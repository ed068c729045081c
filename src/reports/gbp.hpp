#pragma once
// The business's Google Maps listing: its address, and the reading of its
// profile panel in the report's browser.
#include <string>
#include <string_view>

#include "scanner/browser/endpoints.hpp"

namespace korvessa::reports {

// "{maps base}/maps/place/?q=place_id:{id}", the id trimmed and
// percent-encoded (every byte but ASCII letters, digits, "-", ".", "_", "~").
std::string maps_place_url(std::string_view place_id,
                           const scanner::browser::Endpoints& endpoints = scanner::browser::Endpoints::from_environment());

}  // namespace korvessa::reports
