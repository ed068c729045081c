#pragma once
// The Maps search at one grid point: a fresh prepared page, the point as
// the page's geolocation, the search address, the feed waits, the page's
// HTML, and (when the caller gives a parser) its parse into a ScanResult.
//
// Usage from the scan engine: launch a browser (launch_browser), wrap it in
// a SearchExecutor, call search_at_point from up to `concurrency` worker
// threads at once, and end with shutdown_search_executor.
//
// Thread-safety: search_at_point may run on several threads at once against
// one SearchExecutor; each search has its own page, and the executor is
// only read. It blocks its thread (delay, waits, DevTools commands), so call
// it from a blocking worker. shutdown_search_executor must not overlap any
// search of the same executor.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/scan.hpp"
#include "scanner/browser/endpoints.hpp"
#include "scanner/browser/feed.hpp"
#include "scanner/browser/launch.hpp"
#include "scanner/browser/shutdown.hpp"

namespace korvessa::scanner::browser {

struct SearchSettings {
    std::uint64_t min_delay_ms = 0;
    std::uint64_t max_delay_ms = 0;
    bool ignore_sponsored = false;
};

struct SearchTimings {
    FeedTimings feed;
    Millis point_deadline{180'000};  // the whole search, delay included
    ShutdownTimings shutdown;
};

// The environment variable that turns on the page dump (any valid UTF-8
// value, the empty one included).
inline constexpr const char* kDumpHtmlEnv = "KORVESSA_DUMP_HTML";

class SearchExecutor {
   public:
    // `dump_dir`: where page dumps go; empty means the per-user browser folder.
    SearchExecutor(BrowserManager browser, SearchSettings settings,
                   Endpoints endpoints = Endpoints::from_environment(), SearchTimings timings = {},
                   std::optional<std::filesystem::path> dump_dir = std::nullopt);

    [[nodiscard]] BrowserManager& browser() { return browser_; }
    [[nodiscard]] const SearchSettings& settings() const { return settings_; }
    [[nodiscard]] const Endpoints& endpoints() const { return endpoints_; }
    [[nodiscard]] const SearchTimings& timings() const { return timings_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& dump_dir() const { return dump_dir_; }

   private:
    BrowserManager browser_;
    SearchSettings settings_;
    Endpoints endpoints_;
    SearchTimings timings_;
    std::optional<std::filesystem::path> dump_dir_;
};

struct PointQuery {
    double latitude = 0;
    double longitude = 0;
    std::string keyword;
    std::string business_name;
    std::string scan_id;
    bool is_center = false;
    // Set when the caller already printed the "Scanning at" line and waited
    // the point's pause itself: the result's time, taken before that pause.
    // The search then neither prints the line nor pauses.
    std::optional<std::string> scanned_at;
};

// What the result parser gives for one page.
struct ParsedPoint {
    std::optional<std::int32_t> rank;
    bool found = false;
    std::vector<models::TopResult> top_results;
    // The page could not be read in full (for example it ran out of the
    // parser's time budget): the point fails with this text.
    std::optional<std::string> error;
};

// Runs on the search's own thread; an exception is the parse task failing.
using PageParser = std::function<ParsedPoint(const std::string& html, const std::string& business_name,
                                             bool ignore_sponsored)>;

// Polled at every waiting point; true abandons the search.
using CancelCheck = std::function<bool()>;

struct PointSearchOutcome {
    // Always filled; `error` is set exactly when the search failed.
    models::ScanResult result;
    // The page's HTML, when it was read.
    std::optional<std::string> html;
    // Ended by the cancel check or the point deadline: the page was left
    // open (it goes with the browser) and `error` says which.
    bool abandoned = false;
};

// One point. Never fails: every failure is in the result's `error`. Without
// a parser the result carries no rank and no businesses and the caller
// parses `html` itself.
PointSearchOutcome search_at_point(SearchExecutor& executor, const PointQuery& query,
                                   const PageParser& parser = {}, const CancelCheck& cancelled = {});

// Shuts the executor's browser down (label names the occasion in the lines).
void shutdown_search_executor(SearchExecutor&& executor, std::string_view label);

// Steps of the search, exposed for their callers and tests.
std::string percent_encode(std::string_view text);
std::string coordinate_text(double degrees);  // shortest round-trip decimal, no exponent
std::string search_address(const Endpoints& endpoints, std::string_view keyword, double latitude,
                           double longitude);
std::uint64_t draw_delay_ms(std::uint64_t min_delay_ms, std::uint64_t max_delay_ms);
std::filesystem::path dump_file_path(const std::filesystem::path& dir, double latitude, double longitude);
// Replaces the file: the old entry is unlinked (a link is never followed),
// then the file is created with O_EXCL | O_NOFOLLOW and mode 0600.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view content);

inline constexpr std::string_view kCancelledText = "Scan cancelled";
// "Point search timed out after {}s".
std::string deadline_text(Millis deadline);

}  // namespace korvessa::scanner::browser
