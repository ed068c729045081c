/*
 * Writes finished points to the store and keeps the tallies from which the scan's end state is
 * judged. Browser results arrive through record(), while API outcomes are first turned into a
 * ScanResult; both then pass through save(). The success tallies move only after the insert has
 * succeeded, and after_save() then publishes the new count. The store, event sink, clock and grid
 * are held by reference and must outlive the recorder.
 */
#include "scanner/engine/recorder.hpp"

#include "util/uuid.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include <cstdio>

namespace korvessa::scanner::engine {

ScanPointRecorder::ScanPointRecorder(ScanStore& store, EventSink& events, const util::Clock& clock,
                                     std::string scan_id, std::string project_id, std::string keyword,
                                     const std::vector<models::GridPoint>& grid)
    : store_(store),
      events_(events),
      clock_(clock),
      scan_id_(std::move(scan_id)),
      project_id_(std::move(project_id)),
      keyword_(std::move(keyword)),
      grid_(grid),
      ranks_(grid.size()) {}

bool ScanPointRecorder::save(std::size_t point_index, const models::ScanResult& result) {
    if (auto r = store_.insert_scan_result(result); !r) {
        fmt::print(stderr, "[Scan] Failed to save scan result for {} (point {}/{}): {} \u2014 not counted as completed\n",
                   scan_id_, point_index + 1, grid_.size(), r.error().message);
        ++failed_to_save_;
        return false;
    }
    if (point_index < ranks_.size()) ranks_[point_index] = result.rank;
    ++saved_;
    // A point whose search failed is still a saved point: 25 stored results of which 3 carry an
    // error give saved 25 and succeeded 22. Only the earliest error text is kept, for the scan's
    // failure message.
    if (!result.error) {
        ++succeeded_;
    } else if (!first_error_) {
        first_error_ = result.error;
    }
    return true;
}

void ScanPointRecorder::after_save(const models::ScanResult& result) {
    // A failed progress update is only printed. The point itself is stored already, so the event
    // still goes out with the new count.
    if (auto r = store_.raise_running_scan_progress(scan_id_, saved_); !r)
        fmt::print(stderr, "[Scan] Failed to persist progress for {}: {}\n", scan_id_, r.error().message);
    ScanProgressEvent ev;
    ev.scan_id = scan_id_;
    ev.project_id = project_id_;
    ev.keyword = keyword_;
    ev.completed = static_cast<std::uint32_t>(saved_);
    ev.total = static_cast<std::uint32_t>(grid_.size());
    ev.current_result = result;
    ev.status = models::ScanStatus::running;
    emit_record(events_, event::kScanProgress, ev);
}

void ScanPointRecorder::record(std::size_t point_index, const models::ScanResult& result) {
    if (save(point_index, result)) after_save(result);
}

namespace {

models::ScanResult api_result(const ApiPointOutcome& o, const std::string& scan_id, const models::GridPoint& p,
                              const util::Clock& clock) {
    models::ScanResult r;
    r.id = util::new_uuid_v4();
    r.scan_id = scan_id;
    r.latitude = p.latitude;
    r.longitude = p.longitude;
    r.rank = o.rank;
    r.found = o.found;
    r.top_results = o.top_results;
    r.error = o.error;
    r.scanned_at = util::now_rfc3339(clock);
    // The grid starts with the centre, so index 0 identifies it.
    r.is_center = o.point_index == 0;
    return r;
}

}  // namespace

bool ScanPointRecorder::save_api_point_result(const ApiPointOutcome& outcome) {
    // Checked before grid_ is indexed; a bad index counts as a failed save and does not end the
    // scan.
    if (outcome.point_index >= grid_.size()) {
        fmt::print(stderr, "[DataForSEO] Point index {} out of range for {} ({} points) \u2014 not saved\n",
                   outcome.point_index, scan_id_, grid_.size());
        ++failed_to_save_;
        return false;
    }
    return save(outcome.point_index, api_result(outcome, scan_id_, grid_[outcome.point_index], clock_));
}

asio::awaitable<void> ScanPointRecorder::persist_api_point(const ApiPointOutcome& outcome) {
    if (outcome.point_index < grid_.size()) {
        auto result = api_result(outcome, scan_id_, grid_[outcome.point_index], clock_);
        if (save(outcome.point_index, result)) after_save(result);
    } else {
        // With an index out of range this call only prints and counts the failure, so no progress
        // follows.
        save_api_point_result(outcome);
    }
    auto ex = co_await asio::this_coro::executor;
    // Posting to the own executor lets other waiting work run between two points, also after a
    // failed save.
    co_await asio::post(ex, asio::use_awaitable);
}

}  // namespace korvessa::scanner::engine
