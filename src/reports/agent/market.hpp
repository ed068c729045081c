#pragma once
// The keyword search volume of a report: one live request to DataForSEO's
// Google Ads search-volume endpoint, and the market lookup command around it
// (refusals before anything is sent, the location rule, one national
// fallback, the cost booked for a successful lookup, the record stored in
// the report's extras).
//
// Failures of the exchange (network, HTTP status, unreadable reply) fail the
// lookup and store nothing; failures the API reports inside a good reply are
// kept in the record's `error`, stored and answered like a success.
//
// Both operations block on the network (at most 60 seconds per request): run
// them on the blocking pool, never on the HTTP client's own threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "models/report_record.hpp"
#include "platform/credentials.hpp"
#include "reports/agent/market_data.hpp"
#include "util/error.hpp"
#include "util/http_client.hpp"
#include "util/time.hpp"

namespace korvessa::app {
struct AppState;
}

namespace korvessa::reports {

inline constexpr std::string_view kSearchVolumePath = "/v3/keywords_data/google_ads/search_volume/live";
inline constexpr std::string_view kNationalLocation = "United States";

// A search-volume answer for one keyword is a few KB (a dozen monthly
// figures); these bounds keep a hostile answer to a few MiB.
inline constexpr std::size_t kVolumeAnswerMaxBytes = 1024 * 1024;
inline constexpr std::size_t kVolumeAnswerMaxValues = 10'000;

struct ApiStatus {
    std::int32_t code = 0;
    std::string message;
    friend bool operator==(const ApiStatus&, const ApiStatus&) = default;
};

struct KeywordVolumeOutcome {
    MarketData market;
    std::optional<ApiStatus> api_status;  // present when the API reported a failure
};

// One request; the keyword goes out whole, the record keeps its first 200
// characters. No redirect is followed; an answer past its bounds fails with
// "Failed to parse DataForSEO response: " and the bound.
Result<KeywordVolumeOutcome> fetch_keyword_volume(util::HttpClient& http, const std::string& endpoint,
                                                  const platform::DataForSeoCredentials& credentials,
                                                  std::string_view keyword, std::string_view location_name,
                                                  std::string_view collected_at,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(60));

// "{city},{state name},United States" from an address ending in a US state
// code ("12 Main St, Springfield, IL 62704"), else "United States".
std::string market_location_name(const std::optional<std::string>& address);

// "Refused: this month's DataForSEO spend ($x.xx) has reached the $y.yy cap ..."
std::string spend_cap_refusal(double month_usd, double cap_usd);

// The complete report, or why there is no keyword to look up.
Result<models::ReportRecord> load_report_for_market(db::Database& db, std::string_view report_id);

struct MarketLookupContext {
    db::Database& db;
    util::HttpClient& http;
    platform::CredentialStore& credentials;
    std::string api_base_url;  // the DataForSEO API, no trailing slash
    const util::Clock& clock = util::SystemClock::instance();
    // Where the line about a cost that could not be booked goes (standard error by default).
    std::function<void(std::string_view)> diag;
};

// The stored record, or the first refusal or failure text.
Result<MarketData> run_market_lookup(const MarketLookupContext& ctx, std::string_view report_id);
// The same with the application's database, HTTP client, credential store and API address.
Result<MarketData> run_market_lookup(const app::AppState& app, std::string_view report_id);

}  // namespace korvessa::reports
