#pragma once
// Missed scheduled runs waiting for the user: memory only, empty at start,
// at most one entry per schedule, in the order they were put (a replaced
// entry moves to the end). Each operation holds the lock briefly and never
// across a database call, an event or a wait.
#include "models/schedule.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace korvessa::app {

class MissedScheduleStore {
public:
    // Replaces any entry of the same schedule and appends this one.
    void put(models::MissedSchedule entry);
    [[nodiscard]] std::vector<models::MissedSchedule> snapshot() const;
    // Removes and returns the entries of the given schedules, in store order.
    std::vector<models::MissedSchedule> take(const std::vector<std::string>& schedule_ids);
    // Removes and returns every entry.
    std::vector<models::MissedSchedule> take_all();
    // Returns taken entries that could not be acted on, at the end, unless
    // their schedule has been put again meanwhile (the newer entry stays).
    void put_back(std::vector<models::MissedSchedule> entries);

private:
    mutable std::mutex mu_;
    std::vector<models::MissedSchedule> entries_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::app
