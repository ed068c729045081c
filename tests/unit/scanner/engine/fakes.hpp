/*
 * Lets engine tests drive a real ScanEngine while storage, events, browsers, point searches,
 * clean-up and time are played by in-memory fakes. EngineHarness puts the fakes into
 * EngineServices, make() builds the engine from them, and enqueue() and run_until() feed and drive
 * it. The browsers, the searcher and the wall clock share one VirtualTimers, so a simulated delay
 * passes only when that clock moves. Tests steer the fakes through public fields and callbacks and
 * read the public records back.
 */
#pragma once
// Fakes for the scan engine's seams and a harness that runs an engine on one
// io_context in virtual time. Everything here runs on the test's thread.
#include "scanner/engine/engine.hpp"
#include "scanner/engine/timers.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvessa::scanner::engine::testing {

// Keeps events in the order they were emitted. The mutex covers the append and the copy made by
// all(); the other readers go through all(), so they work on a snapshot without holding the lock.
class RecordingEvents final : public EventSink {
public:
    struct Event {
        std::string name;
        json::Value payload;
    };
    void emit(std::string name, std::string payload) override {
        std::lock_guard lock(mu_);
        // Payloads arrive as text and are parsed once here, so that readers can look up fields
        // directly.
        events_.push_back({std::move(name), json::Value::parse(payload)});
    }
    std::vector<Event> all() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Filters a snapshot and keeps its order, so index i of the answer is the i-th event with that
    // name. An unknown name gives an empty vector.
    std::vector<json::Value> named(std::string_view name) const {
        std::vector<json::Value> out;
        for (const auto& e : all())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    // "name:scan_id" for each event, in order.
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& e : all()) {
            // Scan events are identified by scan_id, others fall back to report_id. A payload with
            // neither gives an empty id, so its line ends at the colon.
            std::string id = e.payload.contains("scan_id") ? e.payload["scan_id"].get<std::string>()
                                                           : e.payload.value("report_id", std::string());
            out.push_back(e.name + ":" + id);
        }
        return out;
    }

private:
    mutable std::mutex mu_;
    // Guarded by mu_.
    std::vector<Event> events_;
};

// An in-memory ScanStore with the database layer's rules where the engine
// relies on them (the terminal write changes only running or pending rows).
class MemoryStore final : public ScanStore {
public:
    struct Log {
        models::LogCategory category;
        models::LogSeverity severity;
        std::string event_type;
        std::string description;
        std::optional<std::string> details;
    };

    std::map<std::string, models::Scan> scans;
    // In insertion order. Nothing is rejected as a duplicate, so a result written twice shows up
    // twice.
    std::vector<models::ScanResult> results;
    // Only the latest ranks of each project: a second write replaces the first.
    std::map<std::string, RankList> last_ranks;
    // The (project_id, keep) pairs asked for. Pruning is only recorded here, so rows in scans
    // stay.
    std::vector<std::pair<std::string, std::int64_t>> prune_calls;
    std::vector<std::pair<std::string, models::ScanOrigin>> usage;
    std::vector<Log> logs;
    // Also holds the attempts that changed no row.
    std::vector<std::pair<std::string, models::ScanStatus>> finish_calls;
    // Returned unchanged by count_scans_today(). Recording usage does not raise it, so a test sets
    // the day's count directly.
    std::int64_t today_count = 0;
    std::set<std::string> deleted_projects;  // a scan row of these fails its foreign key
    bool fail_insert_scan = false;
    bool fail_count_today = false;
    std::function<bool(const models::ScanResult&)> fail_result;  // true: the insert fails
    std::function<void(const models::ScanResult&)> before_result;  // may throw

    // Both failure checks come before the write, so a refused insert leaves the map untouched. An
    // id that already has a row overwrites it.
    Result<void> insert_scan(const models::Scan& scan) override {
        if (fail_insert_scan) return Error("disk I/O error");
        if (deleted_projects.contains(scan.project_id)) return Error("FOREIGN KEY constraint failed");
        scans[scan.id] = scan;
        return {};
    }
    Result<void> insert_scan_result(const models::ScanResult& result) override {
        // Runs ahead of the failure checks, so a hook can, for example, add the project to
        // deleted_projects and have this very insert fail.
        if (before_result) before_result(result);
        if (fail_result && fail_result(result)) return Error("database is locked");
        // The project is looked up through the scan's row. When the scan has no row the check is
        // skipped and the result is stored.
        if (auto it = scans.find(result.scan_id);
            it != scans.end() && deleted_projects.contains(it->second.project_id))
            return Error("FOREIGN KEY constraint failed");
        results.push_back(result);
        return {};
    }
    // Moves only a running row, and never downwards: with 5 stored, a late call with 3 leaves 5. A
    // missing or ended row still counts as success.
    Result<void> raise_running_scan_progress(std::string_view id, std::int32_t completed) override {
        auto it = scans.find(std::string(id));
        if (it != scans.end() && it->second.status == models::ScanStatus::running)
            it->second.completed_points = std::max(it->second.completed_points, completed);
        return {};
    }
    // Follows the same upward-only rule but ignores the status, so a scan that has already ended
    // can still gain points.
    Result<void> raise_scan_progress(std::string_view id, std::int32_t completed) override {
        auto it = scans.find(std::string(id));
        if (it != scans.end()) it->second.completed_points = std::max(it->second.completed_points, completed);
        return {};
    }
    // Tells the caller whether this call ended the scan. A missing row, or one neither running nor
    // pending, gives false, so after a first terminal write a second one changes nothing.
    Result<bool> finish_scan_row(std::string_view id, models::ScanStatus status,
                                 std::optional<std::int32_t> completed) override {
        // Noted before the checks, so that refused attempts can be asserted too.
        finish_calls.emplace_back(std::string(id), status);
        auto it = scans.find(std::string(id));
        if (it == scans.end()) return false;
        auto& s = it->second;
        if (s.status != models::ScanStatus::running && s.status != models::ScanStatus::pending) return false;
        s.status = status;
        // A missing count becomes 0, and the maximum then keeps the stored value. With 4 stored,
        // nullopt leaves 4 and 9 raises it to 9.
        s.completed_points = std::max(s.completed_points, completed.value_or(0));
        // A fixed stamp that does not follow the virtual clock.
        s.completed_at = "2025-01-01T00:00:00+00:00";
        return true;
    }
    // The reason sticks only to a row already marked failed, so finish_scan_row must come first.
    // Otherwise the text is dropped and the call still succeeds.
    Result<void> set_failure_reason(std::string_view id, std::string_view reason) override {
        auto it = scans.find(std::string(id));
        if (it != scans.end() && it->second.status == models::ScanStatus::failed)
            it->second.failure_reason = std::string(reason);
        return {};
    }
    Result<void> set_project_last_scan_ranks(std::string_view project_id, const RankList& ranks) override {
        last_ranks[std::string(project_id)] = ranks;
        return {};
    }
    Result<std::int64_t> prune_completed_scans(std::string_view project_id, std::int64_t keep) override {
        prune_calls.emplace_back(std::string(project_id), keep);
        return std::int64_t{0};
    }
    Result<std::int64_t> count_scans_today() override {
        if (fail_count_today) return Error("no such table: scan_usage");
        return today_count;
    }
    Result<void> record_scan_usage(std::string_view id, models::ScanOrigin origin) override {
        usage.emplace_back(std::string(id), origin);
        return {};
    }
    // A project exists unless it is listed as deleted, so tests need not create one before using
    // its id.
    Result<bool> project_exists(std::string_view project_id) override {
        return !deleted_projects.contains(std::string(project_id));
    }
    void write_system_log(models::LogCategory category, models::LogSeverity severity, std::string_view event_type,
                          std::string_view description, std::optional<std::string> details) override {
        logs.push_back({category, severity, std::string(event_type), std::string(description), std::move(details)});
    }

    // Copies the matching results in insertion order. A scan without results gives an empty
    // vector.
    std::vector<models::ScanResult> results_of(const std::string& scan_id) const {
        std::vector<models::ScanResult> out;
        for (const auto& r : results)
            if (r.scan_id == scan_id) out.push_back(r);
        return out;
    }
    std::vector<std::string> log_types() const {
        std::vector<std::string> out;
        for (const auto& l : logs) out.push_back(l.event_type);
        return out;
    }
};

// Hands out sessions that only record what happens to them. Each session points back to this
// factory, so the factory must outlive their shutdown calls.
class FakeBrowsers final : public BrowserSessionFactory {
public:
    struct Session final : BrowserSession {
        // Not owned. launch() sets it, and shutdown() dereferences it without a check.
        FakeBrowsers* owner = nullptr;
        // Copied from launches once a launch succeeds, so failures leave gaps: after two failed
        // launches the first session is number 3.
        int number = 0;
        int searches = 0;
        // Set when the shutdown has finished its wait. FakeSearcher fails the test if a search
        // arrives after that.
        bool shut = false;
        asio::awaitable<void> shutdown(std::string label) override {
            // The trace line marks the start of a shutdown and shutdown_labels its end, so one cut
            // off during the sleep appears in the trace but not in the labels.
            owner->trace.push_back("shutdown:" + label);
            if (owner->on_shutdown) owner->on_shutdown();
            if (owner->shutdown_takes.count() > 0) co_await owner->timers_->sleep(owner->shutdown_takes);
            owner->shutdown_labels.push_back(label);
            shut = true;
        }
    };

    explicit FakeBrowsers(std::shared_ptr<Timers> timers) : timers_(std::move(timers)) {}

    int launches = 0;
    int failures_left = 0;  // the next launches that fail
    std::string failure_text;  // their error, else "chrome exited (attempt N)"
    // Virtual time a launch or shutdown lasts. Zero skips the sleep altogether.
    Millis launch_takes{0};
    Millis shutdown_takes{0};
    std::function<void()> on_launch;
    std::function<void()> on_shutdown;
    std::vector<SteadyTime> launch_times;
    std::vector<std::string> shutdown_labels;
    std::vector<std::shared_ptr<Session>> sessions;
    // "launch:<profile>" and "shutdown:<label>" in call order (shared with
    // the harness's clean-up trace when it sets one).
    std::vector<std::string> own_trace;
    // A reference, so the same code can write to own_trace or to a vector shared with others. The
    // constructor that takes a shared trace replaces this initializer, and that vector must then
    // outlive this object.
    std::vector<std::string>& trace = own_trace;

    // Records the attempt, then waits, then decides the outcome. Failed launches therefore count
    // in launches and launch_times and also last launch_takes.
    asio::awaitable<Result<std::shared_ptr<BrowserSession>>> launch(const LaunchOptions& options) override {
        ++launches;
        launch_times.push_back(timers_->now());
        trace.push_back("launch:" + options.profile_dir.string());
        if (on_launch) on_launch();
        if (launch_takes.count() > 0) co_await timers_->sleep(launch_takes);
        // Each failure uses up one count. With failures_left at 2, the first two launches return
        // errors and the third returns a session.
        if (failures_left > 0) {
            --failures_left;
            if (!failure_text.empty()) co_return Error(failure_text);
            co_return Error("chrome exited (attempt " + std::to_string(launches) + ")");
        }
        auto s = std::make_shared<Session>();
        s->owner = this;
        s->number = launches;
        // Kept here as well, so that a test can still examine a session after the engine has let
        // go of it.
        sessions.push_back(s);
        co_return std::shared_ptr<BrowserSession>(s);
    }

    FakeBrowsers(std::shared_ptr<Timers> timers, std::vector<std::string>& shared_trace)
        : trace(shared_trace), timers_(std::move(timers)) {}

private:
    std::shared_ptr<Timers> timers_;
};

// Answers each search after `takes` of virtual time with a rank or an error.
class FakeSearcher final : public PointSearcher {
public:
    // The defaults describe a success at rank 3 after one virtual second. An error takes
    // precedence over the rank, while an empty rank without an error means the business was not
    // found.
    struct Reply {
        Millis takes{1000};
        std::optional<std::int32_t> rank = 3;
        std::optional<std::string> error;
    };

    explicit FakeSearcher(std::shared_ptr<Timers> timers) : timers_(std::move(timers)) {}

    // Picks the reply for a search, with calls numbered from 0. When unset, the default Reply is
    // used.
    std::function<Reply(const PointSearch&, std::size_t call)> behaviour;
    std::function<void(std::size_t call)> on_call;
    std::size_t calls = 0;
    std::size_t in_flight = 0;
    std::size_t max_in_flight = 0;
    // Searches that ended because an exception came out of their virtual sleep.
    std::size_t abandoned = 0;
    std::vector<PointSearch> requests;
    std::vector<SteadyTime> started;
    std::vector<int> session_numbers;

    asio::awaitable<models::ScanResult> search(std::shared_ptr<BrowserSession> session, PointSearch req) override {
        // The number, the request and the start time are taken before the first suspension, so
        // entry `call` of requests and started belongs to this search even when searches overlap.
        const std::size_t call = calls++;
        requests.push_back(req);
        started.push_back(timers_->now());
        // A null session or one of another type gives null here, and the session records are then
        // skipped.
        auto* s = dynamic_cast<FakeBrowsers::Session*>(session.get());
        if (s) {
            ++s->searches;
            session_numbers.push_back(s->number);
            EXPECT_FALSE(s->shut) << "search in a browser that was shut down";
        }
        // Called before this search is counted in in_flight, so a hook sees only the other
        // searches under way.
        if (on_call) on_call(call);
        const Reply reply = behaviour ? behaviour(req, call) : Reply{};
        ++in_flight;
        max_in_flight = std::max(max_in_flight, in_flight);
        // The destructor lowers the count on each way out: a normal return, the rethrow below, or
        // the destruction of a suspended coroutine.
        struct Leave {
            std::size_t& n;
            ~Leave() { --n; }
        } leave{in_flight};
        // The interruption is only counted here. Rethrowing lets the caller see it as it would
        // from a real search.
        try {
            if (reply.takes.count() > 0) co_await timers_->sleep(reply.takes);
        } catch (...) {
            ++abandoned;
            throw;
        }
        models::ScanResult r;
        r.id = util::new_uuid_v4();
        r.scan_id = req.scan_id;
        r.latitude = req.point.latitude;
        r.longitude = req.point.longitude;
        r.error = reply.error;
        // With an error, rank, found and top_results stay at their defaults.
        if (!reply.error) {
            r.rank = reply.rank;
            r.found = reply.rank.has_value();
            models::TopResult top;
            top.name = req.business_name;
            r.top_results.push_back(top);
        }
        // The time and the centre flag are taken from the request, not from this fake's timers, so
        // tests can check what the engine asked for.
        r.scanned_at = req.scanned_at;
        r.is_center = req.is_center;
        co_return r;
    }

private:
    std::shared_ptr<Timers> timers_;
};

class RecordingFinished final : public ScanFinishedSink {
public:
    std::vector<ScanFinished> finished;
    void scan_finished(const ScanFinished& s) override { finished.push_back(s); }
};

// Wall-clock time that moves with the virtual timers.
class VirtualWallClock final : public util::Clock {
public:
    // The current virtual instant becomes the origin. Only a reference to the timers is kept, so
    // they must outlive this clock.
    explicit VirtualWallClock(const VirtualTimers& timers) : timers_(timers), origin_(timers.now()) {}
    [[nodiscard]] util::SysTime now() const override { return at(timers_.now()); }
    // The wall time at a virtual instant.
    [[nodiscard]] util::SysTime at(SteadyTime t) const {
        // The origin maps to 24 * 365 * 55 = 481800 hours after the SysTime epoch. This is a fixed
        // value, so wall times repeat from run to run and advance by exactly the virtual time
        // elapsed.
        return util::SysTime{std::chrono::hours(24 * 365 * 55)} +
               std::chrono::duration_cast<util::SysTime::duration>(t - origin_);
    }

private:
    const VirtualTimers& timers_;
    SteadyTime origin_;
};

// The project the jobs of make_job belong to, as a database row.
inline models::Project stored_project() {
    // The id, business name, coordinates, grid size and spacing repeat the defaults in make_job
    // and must be changed together with them.
    models::Project p;
    p.id = "project-1";
    p.name = "Acme";
    p.business_name = "Acme Plumbing";
    p.latitude = 40.7128;
    p.longitude = -74.006;
    p.keywords = {"plumber"};
    p.grid_size = 3;
    p.grid_spacing_meters = 1000;
    p.created_at = p.updated_at = "2025-01-01T00:00:00+00:00";
    return p;
}

// Goes through make_scan_job instead of filling a ScanJob by hand, so tests get whatever that
// function derives from a project. The default is a 3 by 3 square of nine points.
inline ScanJob make_job(std::string id, std::int32_t size = 3, models::GridShape shape = models::GridShape::square,
                        std::string project_id = "project-1", std::string keyword = "plumber") {
    models::Project p;
    p.id = std::move(project_id);
    p.business_name = "Acme Plumbing";
    p.latitude = 40.7128;
    p.longitude = -74.006;
    p.grid_size = size;
    p.grid_spacing_meters = 1000;
    p.grid_shape = shape;
    return make_scan_job(p, std::move(keyword), std::move(id));
}

// Zero delays and a concurrency of 1 unless the test asks for more. Other settings keep their
// defaults.
inline models::AppSettings local_settings(std::int32_t concurrency = 1) {
    models::AppSettings s;
    s.concurrency = concurrency;
    s.min_delay_ms = 0;
    s.max_delay_ms = 0;
    return s;
}

// The browser layer's profile and process work as lines of `trace`:
// "new:<pool>" (giving "/profiles/<pool>-<n>"), "sweep:<pool> keep=<path>",
// "kill:<pool>", "locks:<path>", "remove:<path> <label>".
inline BrowserCleanup recording_cleanup(std::vector<std::string>& trace) {
    // The callbacks below hold a reference to trace, so the vector must outlive this object and
    // its copies.
    BrowserCleanup c;
    auto name = [](browser::ProfilePool p) { return std::string(p == browser::ProfilePool::print ? "print" : "scanner"); };
    // The counter sits behind a shared_ptr so that copies of the callback go on with one count.
    // Both pools share it: a scanner path followed by a print path gives scanner-1 and print-2.
    c.new_profile_path = [&trace, name, n = std::make_shared<int>(0)](browser::ProfilePool pool) {
        trace.push_back("new:" + name(pool));
        return std::filesystem::path("/profiles/" + name(pool) + "-" + std::to_string(++*n));
    };
    c.sweep_pool = [&trace, name](browser::ProfilePool pool, const std::optional<std::filesystem::path>& keep) {
        trace.push_back("sweep:" + name(pool) + " keep=" + (keep ? keep->string() : std::string("none")));
    };
    c.kill_processes = [&trace](const std::vector<std::string>& markers, const std::string& pool) {
        // The markers must belong to the pool that is named, so a kill aimed at the other pool's
        // browsers fails the test here.
        EXPECT_EQ(markers, pool == "print" ? print_browser_markers() : scan_browser_markers());
        trace.push_back("kill:" + pool);
        return KillCount{};
    };
    c.remove_stale_lock_files = [&trace](const std::filesystem::path& dir) { trace.push_back("locks:" + dir.string()); };
    c.remove_profile_dir = [&trace](const std::filesystem::path& dir, const std::string& label) {
        trace.push_back("remove:" + dir.string() + " " + label);
    };
    return c;
}

// Member order matters: wall, browsers and searcher use timers in their initializers, so timers
// must be declared before them.
class EngineHarness {
public:
    asio::io_context ctx;
    std::shared_ptr<VirtualTimers> timers = std::make_shared<VirtualTimers>();
    VirtualWallClock wall{*timers};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    // The clean-up and the browsers write one trace, in call order.
    std::vector<std::string> trace;
    // A test can hold this lock to play a report export in progress.
    AsyncMutex export_lock;
    std::shared_ptr<FakeBrowsers> browsers = std::make_shared<FakeBrowsers>(timers, trace);
    std::shared_ptr<FakeSearcher> searcher = std::make_shared<FakeSearcher>(timers);
    std::shared_ptr<RecordingFinished> finished = std::make_shared<RecordingFinished>();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> random_calls;
    EngineConfig config;
    EngineServices services;
    std::shared_ptr<ScanEngine> engine;

    EngineHarness() {
        services.store = store;
        services.events = events;
        services.browsers = browsers;
        services.searcher = searcher;
        services.timers = timers;
        services.finished = finished;
        // This pointer and export_lock below refer to harness members, so the engine must be
        // released before they go.
        services.clock = &wall;
        // Blocking work is posted to the same context, which keeps it on the test's thread and
        // under the control of run_until().
        services.blocking = ctx.get_executor();
        services.cleanup = recording_cleanup(trace);
        services.export_lock = &export_lock;
        // Returns the lower bound, which makes delays predictable, and notes the range so that a
        // test can check what was asked for.
        services.random_ms = [this](std::uint64_t lo, std::uint64_t hi) {
            random_calls.emplace_back(lo, hi);
            return lo;
        };
    }

    // Change config and services before this call, because it hands them to the engine. With start
    // false, jobs can be queued while no worker takes them.
    ScanEngine& make(bool start = true) {
        engine = ScanEngine::create(ctx.get_executor(), services, config);
        if (start) engine->start();
        return *engine;
    }

    bool run_until(const std::function<bool()>& done) { return run_in_virtual_time(ctx, *timers, done); }
    bool run_until_idle() {
        return run_until([this] { return engine->idle(); });
    }

    Result<std::string> enqueue(ScanJob job, const models::AppSettings& settings = local_settings(),
                                models::ScanOrigin origin = models::ScanOrigin::gui) {
        return engine->enqueue_scan(std::move(job), settings, origin);
    }

    // Throws std::out_of_range when the scan has no row, as with a scan cancelled while still
    // queued.
    const models::Scan& scan(const std::string& id) { return store->scans.at(id); }

    // Closes the engine first, lets pending handlers run, then drops the remaining timers and
    // polls again. The engine is released last, while the context and the fakes it works with
    // still exist.
    ~EngineHarness() {
        if (engine) engine->close();
        // A context that has run out of work stays stopped, so without restart() the next poll()
        // would return at once and run nothing.
        for (int i = 0; i < 3; ++i) {
            ctx.restart();
            ctx.poll();
        }
        timers->drop_all();
        ctx.restart();
        ctx.poll();
        engine.reset();
    }
};

}  // namespace korvessa::scanner::engine::testing
