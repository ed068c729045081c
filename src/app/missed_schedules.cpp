/*
 * Holds missed runs in one mutex-guarded vector, copied out for reading and moved out for acting.
 * A caller takes entries, works on them without the lock, and hands back those it could not act
 * on. A put may slip in between, so put_back compares ids again.
 */
#include "app/missed_schedules.hpp"

#include <algorithm>
#include <utility>

namespace korvessa::app {

void MissedScheduleStore::put(models::MissedSchedule entry) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.schedule_id == entry.schedule_id; });
    entries_.push_back(std::move(entry));
}

std::vector<models::MissedSchedule> MissedScheduleStore::snapshot() const {
    std::lock_guard lock(mu_);
    return entries_;
}

std::vector<models::MissedSchedule> MissedScheduleStore::take(const std::vector<std::string>& schedule_ids) {
    std::lock_guard lock(mu_);
    std::vector<models::MissedSchedule> taken;
    std::vector<models::MissedSchedule> kept;
    // Each entry is moved to one side, so entries_ holds only moved-from elements until kept
    // replaces it.
    for (auto& e : entries_) {
        bool wanted = std::find(schedule_ids.begin(), schedule_ids.end(), e.schedule_id) != schedule_ids.end();
        (wanted ? taken : kept).push_back(std::move(e));
    }
    entries_ = std::move(kept);
    return taken;
}

std::vector<models::MissedSchedule> MissedScheduleStore::take_all() {
    std::lock_guard lock(mu_);
    return std::exchange(entries_, {});
}

void MissedScheduleStore::put_back(std::vector<models::MissedSchedule> entries) {
    std::lock_guard lock(mu_);
    for (auto& e : entries) {
        // Also sees entries appended earlier in this loop.
        bool present = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const auto& kept) { return kept.schedule_id == e.schedule_id; });
        if (!present) entries_.push_back(std::move(e));
    }
}

}  // namespace korvessa::app
