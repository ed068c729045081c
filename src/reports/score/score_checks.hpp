#pragma once
// The check rules of each score category (used by scoring.cpp only).
#include <string>
#include <vector>

#include "reports/score/scoring.hpp"

namespace korvessa::reports::checks {

std::vector<Finding> map_visibility(const MapVisibilitySection& s);
std::vector<Finding> google_profile(const GoogleProfileSection& s, const MapVisibilitySection& map);
std::vector<Finding> website_speed(const WebsiteSpeedSection& s);
std::vector<Finding> content_seo(const ContentSeoSection& s);
std::vector<Finding> conversion_tracking(const ConversionTrackingSection& s);
std::vector<Finding> trust_security(const TrustSecuritySection& s);
std::vector<Finding> ai_readiness(const AiReadinessSection& s);

// Fixed point with `decimals` digits: the nearest text of the exact value, ties to even.
std::string fixed(double v, int decimals);

}  // namespace korvessa::reports::checks
