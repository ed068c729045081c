#pragma once
// A fresh page ready for navigation: opened at about:blank, given a user
// agent drawn at random from five desktop browsers, and with the
// Accept-Language page script run once in its blank document.
//
// Thread-safety: several preparations may run at once against one browser;
// the user-agent draw uses the calling thread's own generator.
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "scanner/browser/page.hpp"

namespace korvessa::scanner::browser {

inline constexpr std::array<std::string_view, 5> kUserAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
    "Safari/605.1.15",
};

// Wraps window.fetch and XMLHttpRequest.prototype.open so that the page's
// own requests carry "Accept-Language: en-US,en;q=0.9".
extern const std::string_view kAcceptLanguageScript;

// A uniform index 0..4 from this thread's generator.
std::size_t pick_user_agent_index();

// The parameters of Network.setUserAgentOverride: exactly {"userAgent": ...}.
nlohmann::json user_agent_override_params(std::string_view user_agent);

// Opens and prepares a page. A failure after the page was opened leaves
// that page open until the browser is shut down.
CdpResult<std::unique_ptr<Page>> prepare_page(const std::shared_ptr<CdpConnection>& connection,
                                              const StopCondition& stop = {});

}  // namespace korvessa::scanner::browser
