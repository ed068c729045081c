#pragma once
// The engine's view of the browser: a factory that launches one scan browser
// (a BrowserSession, with its own throw-away profile) and a searcher that
// performs one Maps search at one grid point in a session. The real browser
// and parser are plugged in through an adapter; tests use fakes.
//
// Contracts the engine relies on:
//  - launch() is one attempt; the engine retries once itself. The profile
//    folder is the engine's: it makes, sweeps and removes it.
//  - search() always ends with a ScanResult; a failed search sets `error`
//    and leaves rank empty, found false and top results empty. It touches no
//    database and emits no event.
//  - the engine may abandon a search (deadline, cancel): it then emits
//    terminal cancellation on the search's coroutine and stops waiting. The
//    search should stop at its next waiting point; anything it completes
//    later is ignored. It may still hold the session (a shared_ptr) then.
//  - shutdown() ends the browser; it never fails.
//
// Thread-safety: the engine calls these from its own strand; several
// searches of one scan run at once against one session.
#include "models/grid_point.hpp"
#include "models/scan.hpp"
#include "util/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

struct LaunchOptions {
    std::optional<std::string> chrome_path;  // the user's configured browser, if any
    std::filesystem::path profile_dir;       // the browser's throw-away user-data folder
    // The job's cancel flag, if any: a launch may give up once it is set.
    std::shared_ptr<std::atomic<bool>> cancel;
};

class BrowserSession {
public:
    virtual ~BrowserSession() = default;
    // Ends the browser; `label` names the occasion in diagnostic lines
    // ("restart ...", "scan_complete scan_id=..." or "launch_abandoned").
    virtual asio::awaitable<void> shutdown(std::string label) = 0;
};

class BrowserSessionFactory {
public:
    virtual ~BrowserSessionFactory() = default;
    // One launch attempt, or the launch's error text.
    virtual asio::awaitable<Result<std::shared_ptr<BrowserSession>>> launch(const LaunchOptions& options) = 0;
};

// One search at one point. The random pause before it is the engine's, and
// so are the "Scanning at" line and `scanned_at`, both taken before it.
struct PointSearch {
    models::GridPoint point;
    std::string keyword;
    std::string business_name;
    std::string scan_id;
    bool is_center = false;
    bool ignore_sponsored = false;
    std::string scanned_at;  // RFC 3339, UTC: when the point's turn began
};

class PointSearcher {
public:
    virtual ~PointSearcher() = default;
    virtual asio::awaitable<models::ScanResult> search(std::shared_ptr<BrowserSession> session,
                                                       PointSearch request) = 0;
};

}  // namespace korvessa::scanner::engine
