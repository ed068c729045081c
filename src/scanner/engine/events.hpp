#pragma once
// What the scan engine tells the rest of the program: front-end events
// through an EventSink (the application's event bus implements it) and
// finished scans through a ScanFinishedSink (the notification batch).
//
// Thread-safety: the engine calls both sinks from its worker and from the
// threads that enqueue jobs; implementations must be thread-safe, quick, and
// must not call back into the ScanEngine (emit may run while the engine
// holds its queue lock, which keeps "queued" before "dequeued").
#include "json/codec.hpp"
#include "models/enums.hpp"
#include "models/scan.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvessa::scanner::engine {

namespace event {
inline constexpr const char* kScanQueued = "scan-queued";
inline constexpr const char* kScanDequeued = "scan-dequeued";
inline constexpr const char* kScanProgress = "scan-progress";
inline constexpr const char* kScanNotice = "scan-notice";
inline constexpr const char* kReportQueued = "report-queued";
inline constexpr const char* kReportDequeued = "report-dequeued";
}  // namespace event

class EventSink {
public:
    virtual ~EventSink() = default;
    // Delivers one event whose payload is JSON text, passed on as written so
    // that its keys keep their declared order; failures are the sink's to
    // swallow.
    virtual void emit(std::string name, std::string payload) = 0;
};

// Payload of "scan-queued" and "scan-dequeued".
struct ScanQueueEvent {
    std::string scan_id;
    std::string project_id;
    std::string keyword;
    std::uint64_t queue_position = 0;
};

// Payload of "report-queued" and "report-dequeued".
struct ReportQueueEvent {
    std::string report_id;
    std::string project_id;
    std::uint64_t queue_position = 0;
};

// Payload of "scan-progress": after each finished point with status running,
// and once more with the terminal status (a failure's reason in `message`).
struct ScanProgressEvent {
    std::string scan_id;
    std::string project_id;
    std::string keyword;
    std::uint32_t completed = 0;
    std::uint32_t total = 0;
    std::optional<models::ScanResult> current_result;
    models::ScanStatus status = models::ScanStatus::running;
    std::optional<std::string> message;
};

// Payload of "scan-notice": a DataForSEO scan falling back to the browser.
struct ScanNoticeEvent {
    std::string scan_id;
    std::string project_id;
    std::string reason;
};

// A scan that reached its terminal state.
struct ScanFinished {
    std::string scan_id;
    std::string project_id;
    std::string keyword;
    std::string business_name;
    models::ScanStatus status = models::ScanStatus::completed;
    std::optional<std::string> message;  // the reason of a failure
    std::int32_t completed_points = 0;
    std::int32_t total_points = 0;
};

// The notification batch: told about completed and failed scans only.
class ScanFinishedSink {
public:
    virtual ~ScanFinishedSink() = default;
    virtual void scan_finished(const ScanFinished& scan) = 0;
};

// Emits `payload` as `name` in its declared JSON form, keys in declaration
// order (never through a json::Value, whose objects sort their keys).
template <class T>
void emit_record(EventSink& sink, std::string name, const T& payload) {
    sink.emit(std::move(name), json::to_json(payload));
}

}  // namespace korvessa::scanner::engine

namespace korvessa::json {
template <>
struct RecordInfo<scanner::engine::ScanQueueEvent> {
    using T = scanner::engine::ScanQueueEvent;
    static constexpr std::string_view name = "ScanQueueEvent";
    static constexpr auto fields = std::make_tuple(field("scan_id", &T::scan_id), field("project_id", &T::project_id),
                                                   field("keyword", &T::keyword),
                                                   field("queue_position", &T::queue_position));
};
template <>
struct RecordInfo<scanner::engine::ReportQueueEvent> {
    using T = scanner::engine::ReportQueueEvent;
    static constexpr std::string_view name = "ReportQueueEvent";
    static constexpr auto fields = std::make_tuple(field("report_id", &T::report_id),
                                                   field("project_id", &T::project_id),
                                                   field("queue_position", &T::queue_position));
};
template <>
struct RecordInfo<scanner::engine::ScanProgressEvent> {
    using T = scanner::engine::ScanProgressEvent;
    static constexpr std::string_view name = "ScanProgressEvent";
    static constexpr auto fields = std::make_tuple(
        field("scan_id", &T::scan_id), field("project_id", &T::project_id), field("keyword", &T::keyword),
        field("completed", &T::completed), field("total", &T::total), field("current_result", &T::current_result),
        field("status", &T::status), field("message", &T::message));
};
template <>
struct RecordInfo<scanner::engine::ScanNoticeEvent> {
    using T = scanner::engine::ScanNoticeEvent;
    static constexpr std::string_view name = "ScanNoticeEvent";
    static constexpr auto fields = std::make_tuple(field("scan_id", &T::scan_id), field("project_id", &T::project_id),
                                                   field("reason", &T::reason));
};
}  // namespace korvessa::json
