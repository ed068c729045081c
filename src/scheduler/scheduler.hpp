#pragma once
// The scheduler pass: finds the enabled schedules whose next run has come and
// queues one scan per keyword on the shared job queue (origin "schedule"),
// or hands runs more than two hours late to the missed-run rules. Then it
// re-arms the schedule's run times and writes the system log.
//
// A half-queued occurrence (the queue refused a keyword) is retried five
// minutes later; the retry memory remembers which keywords are already
// queued so that none is queued twice. It lives in memory only.
//
// Thread safety: one Scheduler is driven by one task; run_pass() must not run
// concurrently with itself. It meets commands only in the database (one
// statement at a time) and in the missed-schedule store (its own lock).
#include "app/event_bus.hpp"
#include "app/missed_schedules.hpp"
#include "db/database.hpp"
#include "models/schedule.hpp"
#include "platform/credentials.hpp"
#include "scanner/engine/job.hpp"
#include "scanner/engine/timers.hpp"
#include "util/local_time.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace korvessa::scanner::engine {
class ScanEngine;
}

namespace korvessa::scheduler {

inline constexpr std::chrono::seconds kFirstPassDelay{5};
inline constexpr std::chrono::seconds kPassInterval{30};
inline constexpr std::chrono::seconds kEnqueueRetryDelay{300};
inline constexpr std::chrono::seconds kRetryMemoryLifetime{3600};

// Puts one scan job on the shared queue without waiting: the scan id, or the
// refusal ("Scan queue is full").
using EnqueueScan =
    std::function<Result<std::string>(scanner::engine::ScanJob job, const models::AppSettings& settings)>;

// The engine's queue, with origin "schedule"; a local-browser job holds its
// place in the pending local count like any other.
EnqueueScan enqueue_on(std::shared_ptr<scanner::engine::ScanEngine> engine);

struct SchedulerServices {
    std::shared_ptr<db::Database> db;  // required
    EnqueueScan enqueue;               // required
    // Where offered missed runs wait and are announced; without them an
    // offered run is only logged.
    std::shared_ptr<app::MissedScheduleStore> missed;
    std::shared_ptr<app::EventBus> events;
    // Where the DataForSEO login is kept. A run set to DataForSEO finds none
    // there falls back to the local browser, so the missed-run limit counts
    // it as local. Without a store, runs count as their settings say.
    std::shared_ptr<platform::CredentialStore> credentials;
    // Waits between passes and the monotonic age of retry records.
    std::shared_ptr<scanner::engine::Timers> timers;  // default: SteadyTimers
    // "Now" and the local zone (TZ first); defaults: wall clock, user's zone.
    util::LocalCalendar calendar;
};

class Scheduler {
public:
    explicit Scheduler(SchedulerServices services);

    // One pass over the due schedules, each finished before the next.
    void run_pass();

    // Passes run so far (for the loop's tests).
    [[nodiscard]] std::uint64_t passes() const { return passes_; }
    [[nodiscard]] scanner::engine::Timers& timers() const { return *services_.timers; }

private:
    struct PassContext {
        util::SysTime time;
        std::string text;
        std::uint64_t caught_up = 0;  // local scans caught up in this pass
    };
    struct RetryRecord {
        scanner::engine::SteadyTime created;
        std::set<std::string> enqueued;
        // Set once every keyword is queued but re-arming failed: the
        // next_run_at still stored, which this record answers for until the
        // write succeeds.
        std::optional<std::string> unarmed_next_run;
    };

    void process(const models::Schedule& schedule, PassContext& pass);
    void handle_missed(const models::Schedule& schedule, PassContext& pass);
    [[nodiscard]] const util::Clock& clock() const { return services_.calendar.clock_or_default(); }

    SchedulerServices services_;
    std::map<std::string, RetryRecord> retries_;
    std::uint64_t passes_ = 0;
};

}  // namespace korvessa::scheduler
