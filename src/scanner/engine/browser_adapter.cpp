/*
 * Runs a local browser's blocking calls (launch, search, shutdown) on a separate executor and
 * hands their results back to coroutines. The factory launches a browser and wraps its search
 * executor in a session; the searcher borrows that executor for one point at a time between
 * `begin_search` and `end_search`. The session counts these borrowings under its mutex, and
 * shutdown waits for the count to reach zero before it takes the browser away. Failures,
 * exceptions included, come back as an error or as a failed result for the point.
 */
#include "scanner/engine/browser_adapter.hpp"

#include "scanner/engine/async.hpp"
#include "scanner/parser/parser.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace korvessa::scanner::engine {

namespace {

// Builds the result of a point that could not be searched, keeping the request's scan id, position
// and centre flag so the failure still belongs to its point. An empty `scanned_at` is replaced by
// the current time.
models::ScanResult failed_result(const PointSearch& req, std::string error) {
    models::ScanResult r;
    r.id = util::new_uuid_v4();
    r.scan_id = req.scan_id;
    r.latitude = req.point.latitude;
    r.longitude = req.point.longitude;
    r.error = std::move(error);
    r.scanned_at = req.scanned_at.empty() ? util::now_rfc3339(util::SystemClock::instance()) : req.scanned_at;
    r.is_center = req.is_center;
    return r;
}

class LocalBrowserSession final : public BrowserSession, public std::enable_shared_from_this<LocalBrowserSession> {
public:
    LocalBrowserSession(asio::any_io_executor blocking, browser::SearchExecutor executor)
        : blocking_(std::move(blocking)), executor_(std::move(executor)) {}

    // Never shut down (an engine fault): end the browser off this thread.
    // Its profile folder goes with the pool's next sweep.
    ~LocalBrowserSession() override {
        // After a completed shutdown the executor is already gone, and there is nothing left to
        // end.
        if (!executor_) return;
        // The job owns the executor and holds no reference to the session, which is gone by the
        // time it runs.
        auto job = [executor = std::make_shared<browser::SearchExecutor>(std::move(*executor_))]() mutable {
            browser::shutdown_search_executor(std::move(*executor), "dropped");
        };
        asio::post(blocking_, std::move(job));
    }

    asio::awaitable<void> shutdown(std::string label) override {
        // The captured `self` keeps the session alive until the blocking close ends, so the
        // session must be owned by a shared_ptr. The bool carries no meaning: `on_blocking` needs
        // a value to return.
        std::function<bool()> work = [self = shared_from_this(), label = std::move(label)] {
            self->close_now(label);
            return true;
        };
        co_await on_blocking<bool>(blocking_, std::move(work));
    }

    // The executor for one search, or nullptr once closing has begun.
    browser::SearchExecutor* begin_search() {
        std::lock_guard lock(mu_);
        if (closing_ || !executor_) return nullptr;
        // Counted under the same lock as the closing test, so `close_now` either sees this search
        // and waits for it, or has already refused it. Each non-null return must be matched by one
        // `end_search`; the pointer is good until then.
        ++in_flight_;
        return &*executor_;
    }

    // The browser while the session is open (report collection's pages).
    browser::BrowserManager* browser() {
        // Not counted in `in_flight_`, so `close_now` does not wait for users of this pointer;
        // they must be done with it before shutdown.
        std::lock_guard lock(mu_);
        return executor_ ? &executor_->browser() : nullptr;
    }

    void end_search() {
        std::lock_guard lock(mu_);
        --in_flight_;
        if (in_flight_ == 0) idle_.notify_all();
    }

private:
    // Blocking. Abandoned searches still running are stopped by their
    // cancel checks; the browser must not go while one still uses it.
    void close_now(const std::string& label) {
        std::optional<browser::SearchExecutor> executor;
        {
            std::unique_lock lock(mu_);
            // Set before the wait, which releases the mutex: otherwise new searches could begin
            // meanwhile and keep the count above zero.
            closing_ = true;
            idle_.wait(lock, [this] { return in_flight_ == 0; });
            // Taken out under the lock but shut down after it is released, so other callers are
            // not held up by a slow shutdown. A second close finds nothing here and returns.
            executor.swap(executor_);
        }
        if (!executor) return;
        browser::shutdown_search_executor(std::move(*executor), label);
    }

    asio::any_io_executor blocking_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;                       // GUARDED_BY(mu_)
    bool closing_ = false;                            // GUARDED_BY(mu_)
    std::optional<browser::SearchExecutor> executor_;  // GUARDED_BY(mu_)
};

browser::ParsedPoint parse_page(const std::string& html, const std::string& business_name, bool ignore_sponsored) {
    auto parsed = parser::parse_results_page(html, business_name, ignore_sponsored);
    return browser::ParsedPoint{parsed.rank, parsed.found, std::move(parsed.top_results), std::move(parsed.error)};
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<BrowserSession>>> LocalBrowserFactory::launch(const LaunchOptions& options) {
    using Launched = Result<std::shared_ptr<BrowserSession>>;
    // Copies the launch options into the job, which runs on another thread. Work given to
    // `on_blocking` must not throw, hence the catch that turns exceptions into an Error.
    std::function<Launched()> work = [opts = options_, launch = options]() -> Launched {
        if (launch.profile_dir.empty()) return Error("Could not prepare a browser profile folder");
        try {
            browser::LaunchSetup setup = opts->launch;
            // `setup` is a copy, so the cancel check applies to this launch and leaves the shared
            // options alone.
            if (launch.cancel) setup.cancelled = [flag = launch.cancel] { return flag->load(); };
            auto launched = browser::launch_browser(launch.profile_dir, launch.chrome_path, setup);
            if (!launched) return Error(launched.error().message);
            // No delay here: the engine draws the pause before each point.
            browser::SearchExecutor executor(std::move(*launched), browser::SearchSettings{0, 0, false},
                                             opts->endpoints, opts->timings, opts->dump_dir);
            return std::shared_ptr<BrowserSession>(
                std::make_shared<LocalBrowserSession>(opts->blocking, std::move(executor)));
        } catch (const std::exception& e) {
            return Error(std::string("Browser launch failed: ") + e.what());
        }
    };
    // No flag is passed here, so cancelling the awaiting coroutine does not stop the launch; only
    // `launch.cancel` does.
    co_return co_await on_blocking<Launched>(options_->blocking, std::move(work));
}

// Gives nullptr both for another kind of session and for one whose browser has been taken by
// shutdown.
browser::BrowserManager* local_browser(BrowserSession& session) {
    auto* local = dynamic_cast<LocalBrowserSession*>(&session);
    return local != nullptr ? local->browser() : nullptr;
}

asio::awaitable<models::ScanResult> LocalPointSearcher::search(std::shared_ptr<BrowserSession> session,
                                                               PointSearch request) {
    // A null session, or one of another kind, yields a failed result instead of an exception.
    auto local = std::dynamic_pointer_cast<LocalBrowserSession>(session);
    if (!local) co_return failed_result(request, "Browser session is not available");

    // The engine abandons a search by terminal cancellation; the blocking
    // search sees it through its cancel check.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::function<models::ScanResult()> work = [local, request, cancelled]() -> models::ScanResult {
        browser::SearchExecutor* executor = local->begin_search();
        if (!executor) return failed_result(request, "Browser session closed");
        models::ScanResult result;
        try {
            browser::PointQuery query;
            query.latitude = request.point.latitude;
            query.longitude = request.point.longitude;
            query.keyword = request.keyword;
            query.business_name = request.business_name;
            query.scan_id = request.scan_id;
            query.is_center = request.is_center;
            if (!request.scanned_at.empty()) query.scanned_at = request.scanned_at;
            // The request's own choice, whatever the executor was built with.
            const browser::PageParser parser = [ignore = request.ignore_sponsored](
                                                   const std::string& html, const std::string& name, bool) {
                return parse_page(html, name, ignore);
            };
            const browser::CancelCheck check = [cancelled] { return cancelled->load(); };
            result = browser::search_at_point(*executor, query, parser, check).result;
        } catch (const std::exception& e) {
            result = failed_result(request, std::string("Point search failed: ") + e.what());
        }
        // Reached after success and after a caught exception alike; without it `close_now` would
        // wait forever for this search.
        local->end_search();
        return result;
    };
    // Even when cancelled, this resumes only after the blocking search has returned.
    co_return co_await on_blocking<models::ScanResult>(options_->blocking, std::move(work), cancelled);
}

LocalBrowserPair make_local_browser(LocalBrowserOptions options) {
    // One immutable copy of the options serves both halves, so they use the same blocking executor
    // and live independently of each other.
    auto shared = std::make_shared<const LocalBrowserOptions>(std::move(options));
    return {std::make_shared<LocalBrowserFactory>(shared), std::make_shared<LocalPointSearcher>(shared)};
}

}  // namespace korvessa::scanner::engine
