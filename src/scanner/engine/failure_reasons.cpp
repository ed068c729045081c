/*
 * Turns what is known about a browser launch into the one sentence a user reads. The launcher's
 * error text goes through classify, which looks for fixed phrases from the launcher's header and
 * reduces them to one kind, and the two launch_failure functions then switch on that kind for a
 * full sentence or a short cause. The fallback variant builds on the full sentence and replaces it
 * only when no browser is installed. The last function needs no error text: it looks at the
 * settings, the machine and the credential store. Nothing here keeps state between calls.
 */
#include "scanner/engine/failure_reasons.hpp"

#include "platform/credentials.hpp"
#include "scanner/browser/launch.hpp"

#include <fmt/core.h>

namespace korvessa::scanner::engine {
namespace {

// Starts with a space because it is appended directly to a sentence. The not-installed reason goes
// out without it.
constexpr std::string_view kSeeLogs = " (the launcher's messages are in Logs)";

constexpr std::string_view kTooSlowText =
    "The browser took too long to start: close some programs to free up the computer, then scan again";
constexpr std::string_view kClosedText =
    "The browser closed while it was starting: update or reinstall the chromium package, or set another "
    "browser's path in Settings, then scan again";
constexpr std::string_view kWillNotStartText =
    "The browser could not be started: reinstall the chromium package or set another browser's path in "
    "Settings, then scan again";
constexpr std::string_view kNoProfileText =
    "Korvessa could not make a browser profile in its temporary folder: free some disk space or check that "
    "folder's permissions, then scan again";

bool mentions(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The error holds every strategy of both attempts; the kind that says most
// about what the user can do wins.
enum class LaunchFailure { too_slow, closed, will_not_start, no_profile, not_installed };

// The first match wins, so the order of the tests is the ranking: an error in which one strategy
// exited with a status and another gave no answer in time counts as too_slow. The not-installed
// texts are compared whole, so such a text inside a longer message does not count.
LaunchFailure classify(std::string_view error) {
    if (mentions(error, browser::kNoAnswerWithinText)) return LaunchFailure::too_slow;
    if (mentions(error, browser::kExitedBySignalText) || mentions(error, browser::kClosedPipeText))
        return LaunchFailure::closed;
    if (mentions(error, browser::kExitedWithStatusText) || mentions(error, browser::kSpawnFailedText))
        return LaunchFailure::will_not_start;
    if (mentions(error, browser::kProfileFolderText) || mentions(error, browser::kBrowserLogText))
        return LaunchFailure::no_profile;
    // The print browser's one attempt says so in the launcher's own words.
    if (error == browser::kNoBrowserInstalledText || error == browser::kNoBrowserFoundText)
        return LaunchFailure::not_installed;
    // Text that matches no known phrase still gets a usable reason.
    return LaunchFailure::will_not_start;
}

}  // namespace

std::string launch_failure_reason(std::string_view launch_error) {
    switch (classify(launch_error)) {
        case LaunchFailure::not_installed:
            return std::string(browser::kNoBrowserInstalledText);
        case LaunchFailure::too_slow:
            return std::string(kTooSlowText) + std::string(kSeeLogs);
        case LaunchFailure::closed:
            return std::string(kClosedText) + std::string(kSeeLogs);
        case LaunchFailure::no_profile:
            return std::string(kNoProfileText) + std::string(kSeeLogs);
        // Leaves the switch for the shared return below. With no default label, a compiler that
        // warns about unhandled enumerators can point out a kind added later.
        case LaunchFailure::will_not_start:
            break;
    }
    return std::string(kWillNotStartText) + std::string(kSeeLogs);
}

std::string launch_failure_cause(std::string_view launch_error) {
    switch (classify(launch_error)) {
        case LaunchFailure::not_installed:
            return "Chrome or Chromium is not installed";
        case LaunchFailure::too_slow:
            return "it took too long to start (close some programs to free up the computer)";
        case LaunchFailure::closed:
            return "it closed while it was starting";
        case LaunchFailure::no_profile:
            return "Korvessa could not make a browser profile in its temporary folder (free some disk space or "
                   "check that folder's permissions)";
        case LaunchFailure::will_not_start:
            break;
    }
    return "it would not start";
}

std::string fallback_launch_failure_reason(std::string_view fallback_reason, bool no_credentials,
                                           std::string_view launch_error) {
    // The finished sentence doubles as the signal for "no browser installed", so
    // launch_failure_reason must return that text unaltered, with nothing appended, for the
    // comparison below to hold.
    std::string reason = launch_failure_reason(launch_error);
    // "...or use the DataForSEO provider" is no advice for a scan that was one.
    if (reason != browser::kNoBrowserInstalledText) return reason;
    // A missing login takes precedence, and fallback_reason is then not used.
    if (no_credentials) return std::string(kNoLoginNoBrowserText);
    return fmt::format(
        "DataForSEO could not take this scan ({}), and Chromium is not installed to scan locally: check "
        "DataForSEO in Settings, install the chromium package, or set its path in Settings",
        fallback_reason);
}

std::optional<std::string> unrunnable_scan_reason(const models::AppSettings& settings,
                                                  platform::CredentialStore* credentials) {
    // A browser that can be started settles the question for both providers, since a DataForSEO
    // scan can fall back to it.
    if (browser::browser_available(settings.chrome_path)) return std::nullopt;
    if (!settings.dataforseo_enabled) return std::string(browser::kNoBrowserInstalledText);
    if (!credentials) return std::nullopt;
    auto login = platform::load_dataforseo_credentials(*credentials);
    // Two tests: the first fails when the store could not be read, the second when it was read but
    // holds no login. Both end in the same reason.
    if (login && *login) return std::nullopt;
    return std::string(kNoLoginNoBrowserText);
}

}  // namespace korvessa::scanner::engine
