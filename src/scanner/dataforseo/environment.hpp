#pragma once
// What the DataForSEO provider needs from the rest of the program, as small
// interfaces: the HTTP client, where the API is, the clock and the durations,
// the credential store, the usage ledgers, the system log and diagnostics.
// Production wires them to the shared client, the database and the
// credential store; tests wire fakes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "models/enums.hpp"
#include "platform/credentials.hpp"
#include "scanner/dataforseo/api_config.hpp"
#include "scanner/dataforseo/reply.hpp"
#include "scanner/dataforseo/run_clock.hpp"
#include "util/error.hpp"
#include "util/http_client.hpp"

namespace korvessa::scanner::dataforseo {

// The account's login and password, as the credential store keeps them.
// Never printed, logged or put in a URL.
using platform::CredentialStore;
using platform::DataForSeoCredentials;

// The usage ledgers a run writes its costs to and reads this month's spend
// from (the scans and api_usage tables in production).
class UsageStore {
   public:
    virtual ~UsageStore() = default;
    // This month's recorded DataForSEO spend in US dollars.
    virtual Result<double> month_spend_usd() = 0;
    virtual Result<void> set_scan_cost(std::string_view scan_id, double cost_usd) = 0;
    virtual Result<void> upsert_scan_api_usage(std::string_view scan_id, std::string_view provider,
                                               std::string_view mode, std::int64_t points,
                                               double cost_usd) = 0;
};

// The user-visible system log. A failed write is the sink's business.
class SystemLogSink {
   public:
    virtual ~SystemLogSink() = default;
    virtual void write(models::LogCategory category, models::LogSeverity severity,
                       std::string_view event_type, std::string_view description,
                       const json::Value& details) = 0;
};

// Durations of the provider; the defaults are the service's agreed values.
struct Timings {
    std::chrono::milliseconds account_request{std::chrono::seconds(30)};
    std::chrono::milliseconds live_request{std::chrono::seconds(60)};
    std::chrono::milliseconds task_post_request{std::chrono::seconds(30)};
    std::chrono::milliseconds tasks_ready_request{std::chrono::seconds(30)};
    std::chrono::milliseconds task_get_request{std::chrono::seconds(60)};
    std::chrono::milliseconds poll_pause{std::chrono::seconds(5)};      // before every tasks_ready poll
    std::chrono::milliseconds probe_spacing{std::chrono::seconds(30)};  // between two direct probe passes
    std::chrono::milliseconds standard_deadline{std::chrono::seconds(3600)};
    std::chrono::milliseconds standard_no_progress{std::chrono::seconds(600)};
    std::chrono::milliseconds priority_deadline{std::chrono::seconds(900)};
    std::chrono::milliseconds priority_no_progress{std::chrono::seconds(120)};
};

// Writes "[DataForSEO] ..." lines to standard error, one whole line at a time.
DiagnosticWriter stderr_diagnostics();

// Shared by every request of the provider. All references must outlive the
// runs and checks that use them.
struct Environment {
    util::HttpClient& http;
    ApiConfig api;
    RunClock& clock;
    Timings timings;
    DiagnosticWriter diag;  // empty: diagnostics are dropped
};

// One authenticated request to the API, its reply body bounded by the
// endpoint's kReplyBounds. Redirects are never followed: the API does not
// send any, and whoever answers as it must not steer the program elsewhere.
util::HttpRequest api_get(const Environment& env, const DataForSeoCredentials& creds, std::string url,
                          std::chrono::milliseconds limit, std::size_t max_body_bytes);
util::HttpRequest api_post_json(const Environment& env, const DataForSeoCredentials& creds, std::string url,
                                std::string body, std::chrono::milliseconds limit, std::size_t max_body_bytes);

}  // namespace korvessa::scanner::dataforseo
