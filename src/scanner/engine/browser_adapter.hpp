#pragma once
// The engine's browser and searcher over the real browser layer: each
// session is one headless Chromium with a throw-away profile of the scanner
// pool; each search runs the browser layer's blocking point search on the
// blocking pool and parses the page with the result parser.
//
// The engine draws the pause before a point itself (and takes the point's
// `scanned_at` and prints its "Scanning at" line before it), so the searches
// run without a delay of their own. The engine also owns the profile folder
// each launch is given (making, sweeping and removing it). An abandoned search (deadline or cancel,
// delivered as terminal cancellation) is told through the search's cancel
// check and stops at its next waiting point. Closing a session waits for
// its running searches to stop, then ends the browser; searches not yet
// started by then fail without touching it.
//
// Thread-safety: both classes may be used from any thread; a session may
// serve several searches at once.
#include "scanner/browser/endpoints.hpp"
#include "scanner/browser/launch.hpp"
#include "scanner/browser/profiles.hpp"
#include "scanner/browser/search.hpp"
#include "scanner/engine/search.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

namespace korvessa::scanner::engine {

struct LocalBrowserOptions {
    // Where launching, searching and shutting down block (at least as many
    // threads as searches run at once, plus one).
    asio::any_io_executor blocking;
    browser::LaunchSetup launch;
    browser::Endpoints endpoints = browser::Endpoints::from_environment();
    browser::SearchTimings timings;
    // Page dumps (when asked for by the environment); none: the browser folder.
    std::optional<std::filesystem::path> dump_dir;
};

class LocalBrowserFactory final : public BrowserSessionFactory {
public:
    explicit LocalBrowserFactory(std::shared_ptr<const LocalBrowserOptions> options) : options_(std::move(options)) {}
    asio::awaitable<Result<std::shared_ptr<BrowserSession>>> launch(const LaunchOptions& options) override;

private:
    std::shared_ptr<const LocalBrowserOptions> options_;
};

class LocalPointSearcher final : public PointSearcher {
public:
    explicit LocalPointSearcher(std::shared_ptr<const LocalBrowserOptions> options) : options_(std::move(options)) {}
    // Fails the point (in `error`) when the session is not one of
    // LocalBrowserFactory's or is already closed.
    asio::awaitable<models::ScanResult> search(std::shared_ptr<BrowserSession> session, PointSearch request) override;

private:
    std::shared_ptr<const LocalBrowserOptions> options_;
};

struct LocalBrowserPair {
    std::shared_ptr<LocalBrowserFactory> browsers;
    std::shared_ptr<LocalPointSearcher> searcher;
};

// The browser of a session of LocalBrowserFactory while it is open, for
// opening pages of one's own (report collection); nullptr otherwise.
browser::BrowserManager* local_browser(BrowserSession& session);

// Both halves on one set of options.
LocalBrowserPair make_local_browser(LocalBrowserOptions options);

}  // namespace korvessa::scanner::engine
