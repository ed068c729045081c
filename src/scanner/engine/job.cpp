/*
 * Implements the release-once counter share and the builder of scan jobs. A hold adds its amount
 * on construction, and moving it hands the duty to give that amount back to the new object.
 * make_scan_job copies the project's values and leaves the enqueue fields at their defaults.
 */
#include "scanner/engine/job.hpp"

namespace korvessa::scanner::engine {

CounterHold::CounterHold(std::shared_ptr<std::atomic<std::int64_t>> counter, std::int64_t amount)
    : counter_(std::move(counter)), amount_(amount) {
    if (counter_) counter_->fetch_add(amount_);
}

CounterHold::CounterHold(CounterHold&& other) noexcept
    : counter_(std::move(other.counter_)), amount_(other.amount_), released_(other.released_.load()) {
    other.counter_.reset();
    other.amount_ = 0;
}

CounterHold& CounterHold::operator=(CounterHold&& other) noexcept {
    if (this != &other) {
        // The target's own share goes back before its pointer is overwritten; otherwise that
        // amount would stay in the counter for good.
        release();
        counter_ = std::move(other.counter_);
        amount_ = other.amount_;
        released_.store(other.released_.load());
        other.counter_.reset();
        other.amount_ = 0;
    }
    return *this;
}

bool CounterHold::release() noexcept {
    if (!counter_) return false;
    // The exchange lets just one of several racing callers see false, so the amount is subtracted
    // once.
    if (released_.exchange(true)) return false;
    counter_->fetch_sub(amount_);
    return true;
}

ScanJob make_scan_job(const models::Project& project, std::string keyword, std::string scan_id) {
    ScanJob job;
    job.scan.id = std::move(scan_id);
    job.scan.project_id = project.id;
    job.scan.keyword = std::move(keyword);
    job.scan.status = models::ScanStatus::pending;
    job.scan.grid_spacing_meters = project.grid_spacing_meters;
    job.business_name = project.business_name;
    job.latitude = project.latitude;
    job.longitude = project.longitude;
    job.grid_spacing_meters = project.grid_spacing_meters;
    job.grid_size = project.grid_size;
    job.grid_shape = project.grid_shape;
    return job;
}

}  // namespace korvessa::scanner::engine
