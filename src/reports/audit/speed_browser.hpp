#pragma once
// Website speed in the report's browser: one load on an emulated phone with
// slowed network and CPU, the page's own load figures, a phone and a
// desktop JPEG screenshot, and the emulation switched off again.
// Blocking (the DevTools client blocks); run on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "reports/audit/fetch_guard.hpp"
#include "reports/audit/sections.hpp"
#include "scanner/browser/cdp_connection.hpp"
#include "scanner/browser/page.hpp"

namespace korvessa::reports {

// What the measurement needs of a page; the real one drives a DevTools page.
class SpeedPage {
   public:
    virtual ~SpeedPage() = default;
    // One protocol command to the page's session; its "result" object.
    virtual scanner::browser::CdpResult<nlohmann::json> send(std::string_view method,
                                                             nlohmann::json params) = 0;
    // "Page.navigate" and the wait for the load, within `limit`; an error of
    // kind timeout when the limit passes first.
    virtual scanner::browser::CdpResult<void> navigate(const std::string& url,
                                                       std::chrono::milliseconds limit) = 0;
    // Makes the page the active target (before a screenshot).
    virtual scanner::browser::CdpResult<void> activate() = 0;
};

std::unique_ptr<SpeedPage> make_speed_page(scanner::browser::Page& page);

// The page the website is measured in: a browser context of its own whose
// every connection (loopback ones too) goes through the proxy at
// `proxy_server` (SpeedProxy), prepared like the collection's pages (a
// user agent of the same list, the Accept-Language script). On failure
// nothing is left open.
struct GuardedSpeedPage {
    std::string context_id;
    std::unique_ptr<scanner::browser::Page> page;
};
scanner::browser::CdpResult<GuardedSpeedPage> open_guarded_speed_page(
    const std::shared_ptr<scanner::browser::CdpConnection>& connection, const std::string& proxy_server);
// Target.disposeBrowserContext: the context and its pages go.
scanner::browser::CdpResult<void> dispose_guarded_speed_page(scanner::browser::CdpConnection& connection,
                                                             const GuardedSpeedPage& page);

// Writes the preferences of a browser that will run the speed test into its
// (new) profile folder: WebRTC may send UDP only through a proxy, which the
// speed test's proxy does not offer, so a page cannot reach an address over
// WebRTC around it.
Result<void> write_speed_browser_preferences(const std::filesystem::path& profile_dir);

struct SpeedTimings {
    std::chrono::milliseconds navigation{25'000};
    std::chrono::milliseconds settle{5'000};
    std::chrono::milliseconds second_look{2'000};
    std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
};

struct SpeedCapture {
    WebsiteSpeedSection section;
    std::string desktop_jpeg;
    std::string mobile_jpeg;
};

struct PageReading {
    std::uint16_t status = 0;
    std::string title;
    std::string text;
};

struct PerfFigures {
    std::optional<double> lcp_ms;
    std::optional<double> cls;
    std::optional<double> ttfb_ms;
    std::optional<std::uint64_t> transfer_bytes;
    std::optional<std::uint32_t> request_count;
    friend bool operator==(const PerfFigures&, const PerfFigures&) = default;
};

FetchResult<SpeedCapture> measure_website(SpeedPage& page, const std::string& url,
                                          std::string_view collected_at, const SpeedTimings& timings = {});

// "Runtime.evaluate" by value, promises awaited; the script's value.
FetchResult<nlohmann::json> evaluate_by_value(SpeedPage& page, std::string_view expression);
FetchResult<void> reset_throttling(SpeedPage& page);

PageReading page_reading_from_json(const nlohmann::json& value);
std::optional<FetchError> check_page_reading(std::uint16_t status, std::string_view title,
                                             std::string_view text);
PerfFigures perf_figures_from_json(const nlohmann::json& value);

}  // namespace korvessa::reports
