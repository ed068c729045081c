#pragma once
// Completed and failed scans become desktop notifications in batches: the
// first finished scan starts a 6-second wait, every scan that finishes within
// it joins the batch, and then one notification tells about all of them,
// unless notifications are switched off in the settings or the window is
// visible and focused at that moment.
//
// Thread safety: scan_finished may be called from any thread.
#include "platform/notifications.hpp"
#include "scanner/engine/events.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvessa::app {

inline constexpr std::chrono::seconds kNotificationDelay{6};

// Runs a callback once after a delay (a real timer in production, a manual
// one in tests).
class DelayTimer {
public:
    virtual ~DelayTimer() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};

// A steady timer on the runtime.
class AsioDelayTimer final : public DelayTimer {
public:
    explicit AsioDelayTimer(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    void after(std::chrono::milliseconds delay, std::function<void()> callback) override;

private:
    boost::asio::any_io_executor executor_;
};

// The text of one notification for a batch of finished scans.
struct NotificationText {
    std::string title;
    std::string body;
    friend bool operator==(const NotificationText&, const NotificationText&) = default;
};
NotificationText notification_text(const std::vector<scanner::engine::ScanFinished>& scans);

class NotificationBatch final : public scanner::engine::ScanFinishedSink {
public:
    struct Deps {
        DelayTimer* timer = nullptr;
        platform::Notifier* notifier = nullptr;
        std::function<bool()> notifications_enabled;  // the settings' notify_scan_finished
        std::function<bool()> window_active;          // visible and focused
    };
    explicit NotificationBatch(Deps deps) : deps_(std::move(deps)) {}

    // Completed and failed scans join the batch; others are ignored.
    void scan_finished(const scanner::engine::ScanFinished& scan) override;

    // The timer's end: shows the batch (or drops it). Public for tests.
    void flush();

private:
    Deps deps_;
    std::mutex mu_;
    std::vector<scanner::engine::ScanFinished> pending_;  // GUARDED_BY(mu_)
    bool waiting_ = false;                                // GUARDED_BY(mu_)
};

}  // namespace korvessa::app
