#pragma once
// The engine's view of the browser: a factory that launches one scan browser
// (a BrowserSession, with its own throw-away profile) and a searcher that
// performs one Maps search at one grid point in a session. The real browser
// and parser are plugged in through an adapter; tests use fakes.
//
// Contracts the engine relies on:
//  - launch() is one attempt; the engine retries once itself.
//  - search() always ends with a ScanResult; a failed search sets `error`
//    and leaves rank empty, found false and top results empty. It touches no
//    database and emits no event.
//  - the engine may abandon a search (deadline, cancel): it then emits
//    terminal cancellation on the search's coroutine and stops waiting. The
//    search should stop at its next waiting point; anything it completes
//    later is ignored. It may still hold the session (a shared_ptr) then.
//  - shutdown() ends the browser (and removes its profile); it never fails.
//
// Thread-safety: the engine calls these from its own strand; several
// searches of one scan run at once against one session.
#include "models/grid_point.hpp"
#include "models/scan.hpp"
#include "util/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

struct LaunchOptions {
    std::optional<std::string> chrome_path;  // the user's configured browser, if any
    std::string scan_id;                     // names the profile's removal label
};

class BrowserSession {
public:
    virtual ~BrowserSession() = default;
    // Ends the browser; `label` names the occasion in diagnostic lines
    // ("restart ..." or "scan_complete scan_id=...").
    virtual asio::awaitable<void> shutdown(std::string label) = 0;
};

class BrowserSessionFactory {
public:
    virtual ~BrowserSessionFactory() = default;
    // One launch attempt, or the launch's error text.
    virtual asio::awaitable<Result<std::shared_ptr<BrowserSession>>> launch(const LaunchOptions& options) = 0;
};

// One search at one point. The random pause before it is the engine's.
struct PointSearch {
    models::GridPoint point;
    std::string keyword;
    std::string business_name;
    std::string scan_id;
    bool is_center = false;
    bool ignore_sponsored = false;
};

class PointSearcher {
public:
    virtual ~PointSearcher() = default;
    virtual asio::awaitable<models::ScanResult> search(std::shared_ptr<BrowserSession> session,
                                                       PointSearch request) = 0;
};

}  // namespace korvessa::scanner::engine
