#pragma once
// Storing a running scan's point results, on both paths: the per-point rank
// list (grid order), the count of points saved (the scan's completed points)
// and the count of points that failed to save. After each saved point the
// row's progress is raised and "scan-progress" is emitted.
//
// Thread-safety: one recorder belongs to one scan run and is used from that
// run's strand only.
#include "models/grid_point.hpp"
#include "models/scan.hpp"
#include "scanner/engine/events.hpp"
#include "scanner/engine/store.hpp"
#include "util/time.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

// One DataForSEO point as the API path hands it over.
struct ApiPointOutcome {
    std::size_t point_index = 0;  // position in the grid, 0 = centre
    std::optional<std::int32_t> rank;
    bool found = false;
    std::vector<models::TopResult> top_results;
    std::optional<std::string> error;
};

class ScanPointRecorder {
public:
    ScanPointRecorder(ScanStore& store, EventSink& events, const util::Clock& clock, std::string scan_id,
                      std::string project_id, std::string keyword, const std::vector<models::GridPoint>& grid);

    // Stores one finished point. True when saved; a failed save is printed,
    // counted, and leaves the rank list alone. Emits nothing.
    bool save(std::size_t point_index, const models::ScanResult& result);
    // save(), then on success raises the row's progress and emits
    // "scan-progress" with the stored result. Never fails.
    void record(std::size_t point_index, const models::ScanResult& result);

    // save_api_point_result: a DataForSEO outcome stored as a ScanResult.
    bool save_api_point_result(const ApiPointOutcome& outcome);
    // persist_api_point: save_api_point_result, progress, event, then one
    // yield to the runtime.
    asio::awaitable<void> persist_api_point(const ApiPointOutcome& outcome);

    [[nodiscard]] const RankList& ranks() const { return ranks_; }
    [[nodiscard]] std::int32_t saved() const { return saved_; }
    [[nodiscard]] std::int32_t failed_to_save() const { return failed_to_save_; }
    // Saved points whose search succeeded (no error).
    [[nodiscard]] std::int32_t succeeded() const { return succeeded_; }
    [[nodiscard]] const std::optional<std::string>& first_error() const { return first_error_; }
    [[nodiscard]] std::int32_t total() const { return static_cast<std::int32_t>(grid_.size()); }

private:
    void after_save(const models::ScanResult& result);

    ScanStore& store_;
    EventSink& events_;
    const util::Clock& clock_;
    std::string scan_id_;
    std::string project_id_;
    std::string keyword_;
    const std::vector<models::GridPoint>& grid_;
    RankList ranks_;
    std::int32_t saved_ = 0;
    std::int32_t failed_to_save_ = 0;
    std::int32_t succeeded_ = 0;
    std::optional<std::string> first_error_;
};

}  // namespace korvessa::scanner::engine
