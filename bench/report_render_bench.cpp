// Report output figures: rendering a full report's HTML (goal: under 20 ms)
// and one PDF export through the print-browser pass, browser start included
// (goal: under 3 s on the development machine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "../tests/support/checked_path.hpp"
#include "../tests/support/report_view_fixture.hpp"
#include "reports/print/print_pass.hpp"
#include "reports/print/print_pdf.hpp"
#include "reports/render/render.hpp"
#include "reports/render/view_model.hpp"

namespace {
using namespace korvessa;
namespace fs = std::filesystem;

// A full report's view: the fixture with realistic image sizes and lists.
reports::ReportView full_view() {
    auto v = testing::fixture_report_view();
    // The fixed seed gives the same characters on each run, so timings from different runs compare
    // the same input.
    std::mt19937 rng(7);
    std::string blob(400'000, 'A');
    // The literal holds 64 characters, so an index of 0 to 63 stays clear of its terminating null.
    for (auto& c : blob) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
    // Only the length is realistic: 400,000 base64 characters stand for 300,000 bytes, but they
    // don't form a real PNG.
    const auto image = "data:image/png;base64," + blob;
    // The view only points at its font text (one text shared by every view
    // in the program): it must outlive the view.
    static const std::string font_faces =
        "@font-face{font-family:'Inter';src:url(data:font/woff2;base64," + blob.substr(0, 300'000) + ")}";
    // The static text is built on the first call only. As the seed is fixed, a later call would
    // have built the same text anyway.
    v.font_faces_css = font_faces;
    for (auto& c : v.categories) {
        c.grid_data_url = image;
        // An empty list gets one default finding and then five copies of it; a list of 2 grows to
        // 8.
        for (int i = 0; i < 6; ++i)
            c.findings.push_back(c.findings.empty() ? reports::FindingView{} : c.findings[0]);
        for (int i = 0; i < 8; ++i) c.detail_rows.push_back({"Label & more", "Value <b>", "v-ok"});
    }
    v.leader_grid_data_url = v.your_grid_data_url = image;
    return v;
}

void BM_RenderFullReportHtml(benchmark::State& state) {
    // Built before the loop, so that making the view is not part of the timed work.
    const auto view = full_view();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto html = reports::render_view_html(view, reports::RenderMode::full);
        bytes = html->size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFullReportHtml)->Unit(benchmark::kMillisecond);

// Wall time per phase of one export, summed over the iterations.
struct PhaseClock {
    // Guards ms while phases end, which lets them end on different threads.
    std::mutex mu;
    // Phases can nest, and then the same time counts in both entries: the sums overlap and don't
    // add up to the total.
    std::map<std::string, double> ms;
    template <class F>
    auto time(const std::string& phase, F&& f) {
        const auto start = std::chrono::steady_clock::now();
        // Recording in a destructor lets one body serve callables that return a value and those
        // that return nothing. It also books the time when f throws.
        struct Add {
            PhaseClock& c;
            // A reference is enough: the caller's string, even a temporary, lives until the call
            // to time() has finished.
            const std::string& phase;
            std::chrono::steady_clock::time_point start;
            ~Add() {
                // Taken before the lock, so waiting for another thread's entry is not charged to
                // this phase.
                const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
                std::lock_guard lock(c.mu);
                c.ms[phase] += d.count();
            }
        } add{*this, phase, start};
        // Runs without the lock held, so f may itself call time() on the same clock without a
        // deadlock.
        return f();
    }
};

// Forwards each call to the tab it owns and books the duration under a phase name; results and
// errors pass through unchanged.
class TimedTab final : public reports::PrintTab {
   public:
    TimedTab(std::unique_ptr<reports::PrintTab> inner, PhaseClock& clock)
        : inner_(std::move(inner)), clock_(clock) {}
    scanner::browser::CdpResult<nlohmann::json> send(std::string_view method, nlohmann::json params) override {
        // The protocol method is the phase name, so repeated sends of one method add up in a
        // single entry.
        return clock_.time(std::string(method), [&] { return inner_->send(method, std::move(params)); });
    }
    scanner::browser::CdpResult<void> navigate(const std::string& url) override {
        return clock_.time("Page.navigate+load", [&] { return inner_->navigate(url); });
    }
    scanner::browser::CdpResult<void> close() override {
        return clock_.time("Page.close", [&] { return inner_->close(); });
    }

   private:
    std::unique_ptr<reports::PrintTab> inner_;
    // Not owned: the clock has to outlive each tab that reports to it.
    PhaseClock& clock_;
};

class TimedBrowser final : public reports::PrintBrowser {
   public:
    TimedBrowser(reports::PrintBrowser& inner, PhaseClock& clock) : inner_(inner), clock_(clock) {}
    scanner::browser::CdpResult<std::unique_ptr<reports::PrintTab>> open_tab(const std::string& url) override {
        auto tab = clock_.time("open_tab", [&] { return inner_.open_tab(url); });
        // A failed open is handed on as its error before the tab is dereferenced; its time is
        // booked all the same.
        if (!tab) return tab.error();
        // Wrapping the tab here is what gets its later commands timed, since the print code only
        // sees the PrintTab interface.
        return std::unique_ptr<reports::PrintTab>(std::make_unique<TimedTab>(std::move(*tab), clock_));
    }

   private:
    reports::PrintBrowser& inner_;
    PhaseClock& clock_;
};

void BM_PdfExportWithBrowserStart(benchmark::State& state) {
    if (!fs::exists("/usr/bin/chromium")) {
        state.SkipWithError("no Chromium");
        return;
    }
    // The plain fixture, without the image sizes and longer lists of full_view(). It is rendered
    // before the loop, so the figure covers the export alone.
    const auto view = testing::fixture_report_view();
    const auto html = *reports::render_view_html(view, reports::RenderMode::full);
    const auto dest_path = fs::temp_directory_path() / "korvessa-bench-report.pdf";
    const auto dest = korvessa::testing::checked_test_destination(dest_path);
    boost::asio::io_context io;
    boost::asio::thread_pool pool(2);
    auto services = reports::default_print_pass_services(pool.get_executor());
    // A private profile folder: start-up sweeps of other programs on this
    // machine end every print browser of the per-user one.
    const auto root = fs::temp_directory_path() / ("korvessa-bench-print-" + std::to_string(::getpid()));
    // The process id in the name keeps two benchmark processes running at once out of each other's
    // folder.
    fs::create_directories(root);
    auto store = scanner::browser::ProfileStore::open_at(root);
    if (!store) {
        state.SkipWithError(store.error().message.c_str());
        return;
    }
    // Has to come before the wrappers below: each one copies the function that is set at that
    // moment.
    services.housekeeping.cleanup = scanner::engine::browser_layer_cleanup(*store);
    // Every phase timed from outside, so the split needs no hooks in the product.
    PhaseClock clock;
    auto& cleanup = services.housekeeping.cleanup;
    // The capture copies the old function before the assignment replaces it. Capturing cleanup by
    // reference instead would make the wrapper call itself without end.
    cleanup.sweep_pool = [&clock, f = cleanup.sweep_pool](auto pool, const auto& keep) {
        clock.time("sweep", [&] { f(pool, keep); });
    };
    cleanup.kill_processes = [&clock, f = cleanup.kill_processes](const auto& markers, const auto& pool) {
        return clock.time("kill_stale", [&] { return f(markers, pool); });
    };
    cleanup.remove_profile_dir = [&clock, f = cleanup.remove_profile_dir](const auto& dir, const auto& label) {
        clock.time("remove_profile", [&] { f(dir, label); });
    };
    services.launch = [&clock, f = services.launch](const fs::path& profile, const auto& chrome) {
        auto launched = clock.time("launch+connect", [&] { return f(profile, chrome); });
        // Only a successful launch has a close function to wrap. Shutting the browser down thus
        // gets an entry separate from starting it.
        if (launched)
            launched->close = [&clock, close = std::move(launched->close)] {
                clock.time("browser_close", [&] { close(); });
            };
        return launched;
    };
    for (auto _ : state) {
        std::function<Result<reports::ExportOutcome>(reports::PrintBrowser&, const fs::path&, reports::PrintGate&)>
            step = [&](reports::PrintBrowser& b, const fs::path& profile, reports::PrintGate& gate) {
                TimedBrowser timed(b, clock);
                // Encloses the tab's opening and its commands, so this entry contains theirs.
                return clock.time("print_step", [&] {
                    return reports::print_report_pdf(timed, profile, reports::PdfPrintJob{false, html, dest}, {},
                                                     gate);
                });
            };
        auto fut = boost::asio::co_spawn(
            io,
            reports::run_print_browser_pass(services, std::optional<std::string>("/usr/bin/chromium"), step),
            boost::asio::use_future);
        // An io_context that ran out of work stays stopped, and run_for would then return at once
        // without running the next iteration's coroutine.
        io.restart();
        // This thread drives the coroutine in slices of up to 5 ms and looks at the future between
        // them, so the measured time can run over by about one slice.
        while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            io.run_for(std::chrono::milliseconds(5));
        // An exception that escaped the coroutine is rethrown here; an ordinary failure arrives as
        // an error in the result.
        auto r = fut.get();
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    // Waits for the pool's threads to finish, so the loop below can read the sums without taking
    // the lock.
    pool.join();
    // Turns sums into means: 900 ms over 3 iterations is reported as 300.
    for (const auto& [phase, ms] : clock.ms)
        state.counters[phase + "_ms"] = ms / static_cast<double>(state.iterations());
    fs::remove(dest_path);
    fs::remove_all(root);
}
// Each iteration starts a browser, so the count is fixed instead of letting the library repeat
// until its minimum time is reached.
BENCHMARK(BM_PdfExportWithBrowserStart)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
