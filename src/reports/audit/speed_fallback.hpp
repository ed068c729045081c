#pragma once
// The HTTP-level speed check used when the browser test fails, and the one
// rule for recognising an error or bot-verification page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reports/audit/fetch_guard.hpp"
#include "reports/audit/sections.hpp"

namespace korvessa::reports {

// Nothing for an ordinary page, else BlockedBySite naming the phrase found.
std::optional<FetchError> detect_blocked_page(std::string_view title, std::string_view text);

// Time left until the deadline, or FetchFailed "probe budget exhausted".
FetchResult<std::chrono::milliseconds> remaining_probe_budget(std::chrono::steady_clock::time_point deadline);

// Occurrences of "src=" plus those of "<link", ASCII case ignored.
std::uint32_t count_resource_refs(std::string_view html);

inline constexpr std::chrono::seconds kSpeedFallbackBudget{20};

// The fallback: the page fetched through the fallback's client with every
// hop checked, the summed time to each response head, the body's size and
// an estimate of its requests. A blocked page gives its BlockedBySite error.
// The section carries the fallback's source text and no screenshots.
FetchResult<WebsiteSpeedSection> measure_http_fallback(
    const FetchEnv& env, std::string_view url, std::string_view collected_at,
    std::chrono::milliseconds budget = kSpeedFallbackBudget);

}  // namespace korvessa::reports
