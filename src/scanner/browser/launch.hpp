#pragma once
// Starting a headless Chromium-family browser with a throw-away profile and
// talking to it over its DevTools pipe (fds 3 and 4 of the browser, never a
// TCP port), by up to three strategies.
//
// Thread-safety: launches share nothing; each uses its own profile folder.
// A BrowserManager has one owner for the browser's whole life; its
// connection (and pages opened on it) may be used from several threads at
// once. Launching blocks the calling thread for up to the start-up limit
// per attempt: call it from a blocking worker.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanner/browser/browser_path.hpp"
#include "scanner/browser/cdp_connection.hpp"
#include "scanner/browser/child_process.hpp"
#include "util/error.hpp"

namespace korvessa::scanner::browser {

// The two arguments every scan or report-collection browser carries; a
// process whose command line holds both may be one of ours.
inline constexpr std::string_view kMarkerAutomationControlled =
    "--disable-blink-features=AutomationControlled";
inline constexpr std::string_view kMarkerExposeGc = "--js-flags=--expose-gc";

inline constexpr std::string_view kLaunchCancelledText = "Browser launch cancelled";
// One attempt without a browser to start: no configured program and none
// found on the system.
inline constexpr std::string_view kNoBrowserFoundText =
    "Config build failed: Could not auto detect a chrome executable";
// What a launch without any browser says instead of its strategies' chain:
// what the user can do about it.
inline constexpr std::string_view kNoBrowserInstalledText =
    "Chromium is not installed: install the chromium package, set its path in Settings, or use the DataForSEO "
    "provider";

// Fragments of launch_chromium's failures that tell them apart (the exit
// status is ChildProcess's text).
inline constexpr std::string_view kNoAnswerWithinText = "did not answer on its DevTools pipe within";
inline constexpr std::string_view kClosedPipeText = "closed its DevTools pipe during start-up";
inline constexpr std::string_view kExitedWithStatusText = "exited during start-up (exit status:";
inline constexpr std::string_view kExitedBySignalText = "exited during start-up (signal:";
inline constexpr std::string_view kSpawnFailedText = "failed to start ";
inline constexpr std::string_view kProfileFolderText = "profile folder ";
inline constexpr std::string_view kBrowserLogText = "cannot open browser log ";

// A browser on a busy machine (a laptop compiling, two cores shared with
// other work) takes far longer to come up than on an idle one: measured
// at over 15 s on two loaded cores. Too short a limit fails the whole scan.
struct LaunchTimings {
    Millis startup{60'000};  // for the browser to answer its first command on the DevTools pipe
    Millis command{30'000};  // for each DevTools command
};

struct ChromiumLaunchOptions {
    std::optional<std::filesystem::path> executable;  // none: discover an installed browser
    std::filesystem::path profile_dir;
    std::vector<std::string> extra_args;  // after the fixed arguments
    bool replace_default_args = false;    // leave out the standard automation arguments
    std::string argv0;                    // name the program is started under; empty: its path
    LaunchTimings timings;
    // Read while waiting for the browser to come up; true gives up (the
    // started browser is killed).
    std::function<bool()> cancelled;
    // The clock of the start-up wait (tests).
    const Timekeeper* clock = &Timekeeper::real();
};

// One launched browser: its DevTools connection (whose I/O thread is the
// connection's handler task) and, when we started it, its process.
class BrowserManager {
   public:
    BrowserManager() = default;  // no browser (tests)
    BrowserManager(std::shared_ptr<CdpConnection> connection, ChildProcess process,
                   std::filesystem::path profile_dir);
    BrowserManager(BrowserManager&&) noexcept = default;
    BrowserManager& operator=(BrowserManager&&) noexcept = default;
    // A browser not shut down by then is killed with its helpers.
    ~BrowserManager();

    [[nodiscard]] const std::shared_ptr<CdpConnection>& connection() const { return connection_; }
    [[nodiscard]] ChildProcess& process() { return process_; }
    [[nodiscard]] const std::filesystem::path& profile_dir() const { return profile_dir_; }

   private:
    ChildProcess process_;  // destroyed after the connection
    std::shared_ptr<CdpConnection> connection_;
    std::filesystem::path profile_dir_;
};

// The full argument list of one attempt (without argv[0]). `as_root` adds
// "--no-sandbox": Chromium refuses its sandbox for root.
std::vector<std::string> browser_arguments(const ChromiumLaunchOptions& options, bool as_root);

// The browser the system-default strategy uses: $CHROME, then the usual
// program names on PATH.
std::optional<std::filesystem::path> discover_browser_executable();

// One launch attempt. A browser started by a failed attempt is killed
// before this returns. Errors: "Config build failed: Could not auto detect
// a chrome executable", or the start-up failure ("Browser process exited
// during start-up (...)", "Browser did not answer on its DevTools pipe
// within Ns", ...).
Result<BrowserManager> launch_chromium(const ChromiumLaunchOptions& options);

using ChromiumLauncher = std::function<Result<BrowserManager>(const ChromiumLaunchOptions&)>;

struct LaunchSetup {
    ChromiumLauncher launcher = launch_chromium;  // the seam tests replace
    std::vector<std::filesystem::path> roots = default_browser_roots();
    LaunchTimings timings;
    std::vector<std::string> extra_args;  // added to every attempt (e.g. a pool marker)
    // The caller gave up: no further strategy starts, and a starting
    // browser is killed. Error "Browser launch cancelled".
    std::function<bool()> cancelled;
};

// Validates `chrome_path`, then tries "Configured path default",
// "Configured path headless=new" and "System default" in turn. Error:
// "All browser launch strategies failed. Errors: [...]", kNoBrowserInstalledText
// when no path validated and the system default found no browser (the chain
// still goes to the diagnostic lines), or kLaunchCancelledText once
// setup.cancelled says so.
Result<BrowserManager> launch_browser(const std::filesystem::path& profile_dir,
                                      const std::optional<std::string>& chrome_path,
                                      const LaunchSetup& setup = {});

// Whether launch_browser would have a program to start: the configured one
// when it passes its checks, else one the system default finds. Without
// one, a launch can only fail with kNoBrowserInstalledText.
bool browser_available(const std::optional<std::string>& chrome_path,
                       const std::vector<std::filesystem::path>& roots = default_browser_roots());

// Rust-style debug text of a list of texts: ["a", "b \"q\""].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace korvessa::scanner::browser
