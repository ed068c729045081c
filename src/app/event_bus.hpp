#pragma once
// Events to the front end: every emitter (scan engine, scheduler, report
// queue, window handling) hands (name, payload JSON) to the one bus, and every
// host (browser bridge, desktop window) and test subscribes to it.
//
// Thread safety: all members may be called from any thread. Listeners run on
// the emitting thread, outside the bus's lock, and must be quick; a listener
// removed while an emit is in flight may still see that one event.
#include "json/codec.hpp"
#include "scanner/engine/events.hpp"
#include "util/error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvessa::app {

namespace events {
inline constexpr std::string_view kScanQueued = "scan-queued";
inline constexpr std::string_view kScanDequeued = "scan-dequeued";
inline constexpr std::string_view kScanProgress = "scan-progress";
inline constexpr std::string_view kScanNotice = "scan-notice";
inline constexpr std::string_view kMissedSchedules = "missed-schedules";
inline constexpr std::string_view kCloseRequested = "close-requested";
inline constexpr std::string_view kReportAssetRequest = "report-asset-request";
inline constexpr std::string_view kReportQueued = "report-queued";
inline constexpr std::string_view kReportDequeued = "report-dequeued";
inline constexpr std::string_view kReportProgress = "report-progress";
// A commit wrote project rows (no payload): open project lists load again.
inline constexpr std::string_view kProjectsChanged = "projects-changed";
}  // namespace events

// Why an event went nowhere.
inline constexpr std::string_view kNoFrontEnd = "no Korvessa window or browser tab is open";

class EventBus final : public scanner::engine::EventSink {
public:
    using Listener = std::function<void(const std::string& name, const std::string& payload)>;
    using SubscriptionId = std::uint64_t;

    SubscriptionId subscribe(Listener listener);
    void unsubscribe(SubscriptionId id);

    // Delivers one event to every listener. The payload is JSON text ("null"
    // for an event without one), passed on unchanged. Fails, delivering
    // nothing, when no listener is subscribed: no window and no browser tab
    // is open, so an event that waits for an answer would wait in vain.
    Result<void> emit_text(std::string_view name, std::string payload);

    // The scan engine's sink.
    void emit(std::string name, std::string payload) override { (void)emit_text(name, std::move(payload)); }

private:
    std::mutex mu_;
    SubscriptionId next_ = 1;                                         // GUARDED_BY(mu_)
    std::map<SubscriptionId, std::shared_ptr<const Listener>> listeners_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::app
