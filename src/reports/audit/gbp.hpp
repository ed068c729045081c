#pragma once
// The business's Google Maps listing: its address, the reading of its
// profile panel in the report's browser, and the extraction of the panel's
// facts from the page HTML.
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/audit/fetch_guard.hpp"
#include "reports/audit/sections.hpp"
#include "scanner/browser/endpoints.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

// "{maps base}/maps/place/?q=place_id:{id}", the id trimmed and
// percent-encoded (every byte but ASCII letters, digits, "-", ".", "_", "~").
std::string maps_place_url(std::string_view place_id, const scanner::browser::Endpoints& endpoints =
                                                          scanner::browser::Endpoints::from_environment());

// ---- extraction: pure functions of the panel HTML (any thread)

// The panel's facts; none when the business-name heading yields no name.
// `description`, `panel_url`, `collected_at` and `source` are left for the
// caller.
std::optional<GoogleProfileSection> extract_business_profile(std::string_view html);
bool has_about_tab(std::string_view html);
std::optional<std::string> extract_about_description(std::string_view html);
// Whether the panel has rendered: the name heading, or the rating marker.
bool panel_rendered(std::string_view html);

std::string clean_panel_text(std::string_view text);
std::string decode_panel_entities(std::string_view text);

// ---- the panel read in a page

// What the panel read needs of the collection's page. Blocking calls.
class ProfilePage {
   public:
    virtual ~ProfilePage() = default;
    // Navigates and waits for the navigation to finish; the error is the
    // client's text.
    virtual Result<void> navigate(const std::string& url) = 0;
    // Runtime.evaluate by value; the protocol's "value" (null when the
    // script gave none).
    virtual Result<nlohmann::json> evaluate(const std::string& expression) = 0;
    // The doctype (if any) followed by the document element's outer HTML.
    virtual Result<std::string> content() = 0;
    // Finds the first element matching `selector` and clicks it the way a
    // user would (scrolled into view, mouse at the centre of its first quad
    // of area over 1). False when any of that fails.
    virtual bool click(const std::string& selector) = 0;
};

// The waits of the panel read; tests shorten them and run a fake clock.
struct ProfileTimings {
    std::chrono::milliseconds after_navigation{1500};
    std::chrono::milliseconds after_consent{1500};
    std::chrono::milliseconds panel_deadline{20000};
    std::chrono::milliseconds poll_interval{500};
    std::chrono::milliseconds settle{500};
    std::chrono::milliseconds after_about_click{800};
    std::function<void(std::chrono::milliseconds)> sleep;        // default: this thread sleeps
    std::function<std::chrono::steady_clock::time_point()> now;  // default: steady clock
};

// The consent script: clicks the first "reject", else "accept", else
// "agree"-like button of the main document; its label, or null.
extern const char* const kConsentScript;

// Opens the place page, dismisses a consent overlay, waits for the panel,
// opens its About tab when there is one and reads the listing. A panel that
// never renders is a `TimedOut` error; every other failure a `Browser` one.
FetchResult<GoogleProfileSection> collect_business_profile(ProfilePage& page, const std::string& place_url,
                                                           const std::string& collected_at,
                                                           const ProfileTimings& timings = {});

// The point to click for DOM.getContentQuads' quads: the centre of the first
// quad of 8 numbers whose area is over 1; none when no quad qualifies.
std::optional<std::pair<double, double>> click_point_from_quads(const nlohmann::json& quads);

}  // namespace korvessa::reports
