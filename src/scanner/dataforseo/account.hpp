#pragma once
// The account check (balance), the balance rule, and the pre-flight on which
// the scan engine decides whether a scan runs on the API or falls back to the
// local browser (the engine then writes "api_scan_fallback" and emits
// "scan-notice").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scanner/dataforseo/environment.hpp"
#include "scanner/engine/dataforseo_path.hpp"

namespace korvessa::scanner::dataforseo {

// The account balance in USD, or the text shown to the user ("invalid
// DataForSEO credentials", "Network error contacting DataForSEO: ...", ...).
// Blocks for at most the account request's time limit.
Result<double> check_dataforseo_account(const Environment& env, const DataForSeoCredentials& creds);

// "$12.50", "$0.5000" (4 decimals below one dollar), "-$3.00".
std::string format_usd(double amount);

// Present when the balance does not cover price(mode) x points x 1.2.
std::optional<std::string> insufficient_balance_error(double balance, std::uint64_t points,
                                                      std::string_view mode);

// The pre-flight of a DataForSEO job, for the scan engine's fallback
// decision: "DataForSEO credentials unavailable: {}" when the store cannot be
// read, no_credentials without a stored pair, the account check's text, or
// the balance rule's text for the job's points and mode; otherwise passed.
// Blocks for one account request.
engine::PreflightOutcome run_dataforseo_preflight(const Environment& env, CredentialStore& credentials,
                                                  std::uint64_t points, std::string_view mode);

}  // namespace korvessa::scanner::dataforseo
