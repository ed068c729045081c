/*
 * Builds a scheduler whose inputs are under a test's control and records what comes out of it. A
 * test inserts projects and schedules, then pass_at moves the manual clock and runs one pass in
 * the same call. Scans accepted by the queue land in queued and published events in emitted, while
 * changes to schedule rows and log entries are read back from the database. The clock, stores and
 * event bus are shared with the scheduler, so a test can change them between passes. A test that
 * needs a full queue sets refuse; one that needs failing writes installs a trigger.
 */
#pragma once
// A Scheduler over a fresh in-memory database with a fixed clock and zone,
// virtual monotonic time and a recording queue that can be told to refuse.
#include "app/event_bus.hpp"
#include "app/missed_schedules.hpp"
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "db/system_log.hpp"
#include "scheduler/scheduler.hpp"
#include "util/local_time.hpp"
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::scheduler::testing {

inline util::SysTime utc(std::string_view text) {
    auto t = util::parse_rfc3339(text);
    EXPECT_TRUE(t) << text;
    // The cast goes to the clock's own duration, so fractions such as 09:59:59.999 survive for the
    // boundary tests.
    return util::SysTime{std::chrono::duration_cast<util::SysTime::duration>(t.value().time_since_epoch())};
}

inline models::Project project(std::string id, std::vector<std::string> keywords) {
    models::Project p;
    p.id = id;
    p.name = "Project " + id;
    p.business_name = "Biz " + id;
    p.latitude = 40.5;
    p.longitude = -73.25;
    p.keywords = std::move(keywords);
    p.grid_size = 3;
    p.grid_spacing_meters = 500.0;
    p.created_at = p.updated_at = "2024-01-01T00:00:00+00:00";
    return p;
}

// day_of_week counts from Sunday as 0, so 1 is Monday. next_run_at is stored as given rather than
// computed, which lets a test make the schedule due or overdue at will.
inline models::Schedule weekly(std::string id, std::string project_id, std::string next_run_at) {
    models::Schedule s;
    s.id = std::move(id);
    s.project_id = std::move(project_id);
    s.frequency = models::ScheduleFrequency::weekly;
    s.day_of_week = 1;
    s.time_of_day = "09:00";
    s.enabled = true;
    s.scan_all_keywords = true;
    s.next_run_at = std::move(next_run_at);
    s.created_at = "2024-01-01T00:00:00+00:00";
    return s;
}

// The DataForSEO login's store: it holds a login until a test clears it.
class MemoryCredentials final : public platform::CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view key) override {
        auto it = entries.find(key);
        // An absent key is a success holding no value, not an error.
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Result<void> set(std::string_view key, std::string_view secret) override {
        entries[std::string(key)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view key) override {
        if (auto it = entries.find(key); it != entries.end()) entries.erase(it);
        return {};
    }
    std::map<std::string, std::string, std::less<>> entries{{"dataforseo_login", "login"},
                                                            {"dataforseo_password", "password"}};
};

struct Queued {
    // Holds the project id, so a test that matches scans to schedules needs one project per
    // schedule.
    std::string schedule_project;
    std::string keyword;
    util::SysTime at;
    bool dataforseo = false;
};

class SchedulerFixture : public ::testing::Test {
protected:
    SchedulerFixture() {
        db = db::Database::open_in_memory().value();
        SchedulerServices services;
        services.db = db;
        services.enqueue = [this](scanner::engine::ScanJob job, const models::AppSettings& settings) -> Result<std::string> {
            // Refusal comes before the push, so queued lists accepted scans only.
            if (refuse && refuse(job.scan.keyword)) return Error("Scan queue is full");
            queued.push_back({job.scan.project_id, job.scan.keyword, clock.now(), settings.dataforseo_enabled});
            return Result<std::string>(boost::system::in_place_value, job.scan.id);
        };
        services.missed = missed;
        services.events = events;
        services.credentials = credentials;
        services.timers = timers;
        // The calendar is given a pointer to clock, so clock has to outlive the scheduler that
        // receives the calendar.
        services.calendar = util::LocalCalendar{&clock, util::find_zone("America/New_York")};
        scheduler = std::make_unique<Scheduler>(std::move(services));
        events->subscribe([this](const std::string& name, const std::string& payload) {
            emitted.emplace_back(name, payload);
        });
    }

    // A failed ASSERT_TRUE leaves just this helper; the test body carries on with the failure
    // recorded.
    void add_project(const models::Project& p) { ASSERT_TRUE(db::insert_project(*db, p)); }
    void add_schedule(const models::Schedule& s) { ASSERT_TRUE(db::insert_schedule(*db, s)); }
    models::Schedule stored(const std::string& id) {
        for (auto& s : db::list_schedule_rows(*db).value())
            if (s.id == id) return s;
        ADD_FAILURE() << "no schedule " << id;
        return {};
    }
    void pass_at(std::string_view now) {
        clock.set(utc(now));
        scheduler->run_pass();
    }
    std::vector<std::string> keywords_queued() const {
        std::vector<std::string> out;
        for (const auto& q : queued) out.push_back(q.keyword);
        return out;
    }
    std::vector<db::SystemLogEntry> logs() {
        auto rows = db::query_system_logs(*db, db::LogQuery{}).value();
        return {rows.rbegin(), rows.rend()};  // oldest first
    }
    // Runs SQL directly (triggers that make writes fail).
    void exec(const std::string& sql) {
        auto conn = db->lock_connection();
        ASSERT_TRUE(conn.execute_batch(sql)) << sql;
    }
    // Makes updates of schedule rows fail while inserts and reads still work. A second call needs
    // allow_schedule_updates first, because SQLite refuses to create a trigger whose name already
    // exists.
    void fail_schedule_updates() {
        exec("CREATE TRIGGER fail_updates BEFORE UPDATE ON schedules BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;");
    }
    void allow_schedule_updates() { exec("DROP TRIGGER fail_updates;"); }

    std::shared_ptr<db::Database> db;
    util::ManualClock clock;
    std::shared_ptr<scanner::engine::VirtualTimers> timers = std::make_shared<scanner::engine::VirtualTimers>();
    std::shared_ptr<app::MissedScheduleStore> missed = std::make_shared<app::MissedScheduleStore>();
    std::shared_ptr<app::EventBus> events = std::make_shared<app::EventBus>();
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    std::vector<std::pair<std::string, std::string>> emitted;
    // Left empty, it refuses nothing.
    std::function<bool(const std::string& keyword)> refuse;
    std::vector<Queued> queued;
    // Declared last so that it is destroyed first, while the clock and the shared services still
    // exist.
    std::unique_ptr<Scheduler> scheduler;
};

}  // namespace korvessa::scheduler::testing
