/*
 * Gathers finished scans under a mutex and turns each batch into one notification. The first scan
 * to join sets waiting_ and starts the timer; later ones only append, until flush swaps the batch
 * out and clears the flag, so the next scan starts a new wait. The lock is released before the
 * timer, the callbacks or the notifier is called.
 */
#include "app/notify_batch.hpp"

#include "app/logging.hpp"

#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace korvessa::app {

using scanner::engine::ScanFinished;
using models::ScanStatus;

void AsioDelayTimer::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    // The handler shares ownership of the timer; were it destroyed on return, the wait would be
    // cancelled and the callback skipped.
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, delay);
    timer->async_wait([timer, callback = std::move(callback)](boost::system::error_code ec) {
        if (!ec) callback();
    });
}

NotificationText notification_text(const std::vector<ScanFinished>& scans) {
    std::size_t failed = 0;
    for (const auto& s : scans) failed += s.status == ScanStatus::failed ? 1 : 0;
    const std::size_t completed = scans.size() - failed;
    if (scans.size() == 1) {
        const auto& s = scans.front();
        std::string where = s.business_name.empty() ? "" : " for " + s.business_name;
        if (s.status == ScanStatus::failed)
            return {"Scan failed", "\"" + s.keyword + "\"" + where + " did not finish." +
                                       (s.message ? " " + *s.message : std::string())};
        return {"Scan completed", "\"" + s.keyword + "\"" + where + " is ready."};
    }
    std::string body;
    if (completed > 0) body += std::to_string(completed) + " completed";
    // Two completed and one failed scan give the body "2 completed, 1 failed."
    if (failed > 0) body += (body.empty() ? "" : ", ") + std::to_string(failed) + " failed";
    return {std::to_string(scans.size()) + " scans finished", body + "."};
}

void NotificationBatch::scan_finished(const ScanFinished& scan) {
    if (scan.status != ScanStatus::completed && scan.status != ScanStatus::failed) return;
    bool start_timer = false;
    {
        std::lock_guard lock(mu_);
        pending_.push_back(scan);
        if (!waiting_) {
            waiting_ = true;
            start_timer = true;
        }
    }
    // The callback holds a bare this, so the batch object must outlive the wait.
    if (start_timer && deps_.timer)
        deps_.timer->after(std::chrono::duration_cast<std::chrono::milliseconds>(kNotificationDelay),
                           [this] { flush(); });
}

void NotificationBatch::flush() {
    std::vector<ScanFinished> batch;
    {
        std::lock_guard lock(mu_);
        batch.swap(pending_);
        waiting_ = false;
    }
    if (batch.empty()) return;
    // The scans have already left pending_, so returning here drops them instead of postponing
    // them.
    if (deps_.notifications_enabled && !deps_.notifications_enabled()) return;
    if (deps_.window_active && deps_.window_active()) return;
    if (!deps_.notifier) return;
    auto text = notification_text(batch);
    if (auto r = deps_.notifier->notify(text.title, text.body); !r)
        log_warn("[Notify] Failed to show notification: " + r.error().message);
}

}  // namespace korvessa::app
