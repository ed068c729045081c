#pragma once
// The collection's page in the real browser: the job's page opened and
// prepared in a session of the engine's local browser.
#include "reports/audit/speed_proxy.hpp"
#include "reports/collect/collect.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace korvessa::reports {

// How the speed test runs: its waits, and its proxy (whose refusals are
// printed when no one else is told of them).
struct SpeedPageOptions {
    SpeedTimings timings;
    SpeedProxyOptions proxy;
};

// Where the speed test proxy's refusals go: the application log (its file)
// and, for processes outside the browser, the system log (the Logs page)
// too. One line per process (per destination for refused destinations) in
// each window, and at most kMaxLines lines a window in all; the refusals
// left out are counted in the next line. Thread-safe.
class ProxyRefusalLog {
public:
    static constexpr std::chrono::minutes kWindow{10};
    static constexpr std::size_t kMaxLines = 20;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // Without a database, the application log only.
    explicit ProxyRefusalLog(std::shared_ptr<db::Database> db, Now now = {});

    void foreign_peer(const ForeignPeer& peer);
    void destination(const std::string& host, std::uint16_t port, const std::string& reason);

private:
    // Whether a line for `key` is written now; the count of refusals left
    // out since the last line, when it is.
    std::optional<std::size_t> admit(const std::string& key);

    std::shared_ptr<db::Database> db_;
    Now now_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point window_start_;  // GUARDED_BY(mutex_)
    std::size_t lines_ = 0;                               // GUARDED_BY(mutex_); in this window
    std::size_t left_out_ = 0;                            // GUARDED_BY(mutex_)
    std::set<std::string> seen_;                          // GUARDED_BY(mutex_); keys of this window
};

// Opens the job's page in a session of the engine's local browser factory;
// the panel read waits as `profile_timings` says. The website is measured
// in a page of its own behind the speed test's proxy (open_guarded_speed_page),
// a fresh one for each measurement; current_url() then reads that page.
// The proxy's refusals go to `refusals` unless `speed` names its own
// receivers; without either, to the application log.
PageOpener local_page_opener(ProfileTimings profile_timings = {}, SpeedPageOptions speed = {},
                             std::shared_ptr<ProxyRefusalLog> refusals = nullptr);

}  // namespace korvessa::reports
