#pragma once
// What a failed or refused scan tells the user: one sentence that says what
// failed and what to do. The launcher's own messages (every strategy of both
// attempts) are kept for the log entry and standard error, never shown as
// the reason.
#include "models/settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::platform {
class CredentialStore;
}

namespace korvessa::scanner::engine {

// DataForSEO switched on without a stored login, and no browser to fall back to.
inline constexpr std::string_view kNoLoginNoBrowserText =
    "DataForSEO is switched on but has no login stored, and Chromium is not installed: add your DataForSEO "
    "login in Settings, install the chromium package, or set its path in Settings";

// The reason of a scan whose browser did not come up, from the error of
// launch_browser_with_retry: a browser that cannot be started, that closed
// while starting, that took too long, a profile folder that could not be
// made, or no browser at all (kNoBrowserInstalledText).
std::string launch_failure_reason(std::string_view launch_error);

// What went wrong, in a few words, for a text that goes on with its own
// advice (the report collection's and the PDF export's "...could not be
// launched: {}"): never the launcher's messages.
std::string launch_failure_cause(std::string_view launch_error);

// The same for a DataForSEO scan that fell back to the browser for
// `fallback_reason` (the pre-flight's sentence): with no browser installed
// the reason names both providers; otherwise launch_failure_reason.
std::string fallback_launch_failure_reason(std::string_view fallback_reason, bool no_credentials,
                                           std::string_view launch_error);

// Why a scan with these settings could not run at all on this machine, or
// nothing: a local scan with no browser to start, or a DataForSEO scan
// without a stored login (an unreadable store counts as none) and no browser
// to fall back to. The store is read only when no browser is found; without
// a store a login is assumed.
std::optional<std::string> unrunnable_scan_reason(const models::AppSettings& settings,
                                                  platform::CredentialStore* credentials);

}  // namespace korvessa::scanner::engine
