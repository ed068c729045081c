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
#include <random>

#include "../tests/support/report_view_fixture.hpp"
#include "reports/print_pass.hpp"
#include "reports/print_pdf.hpp"
#include "reports/render.hpp"
#include "reports/view_model.hpp"

namespace {
using namespace korvessa;
namespace fs = std::filesystem;

// A full report's view: the fixture with realistic image sizes and lists.
reports::ReportView full_view() {
    auto v = testing::fixture_report_view();
    std::mt19937 rng(7);
    std::string blob(400'000, 'A');
    for (auto& c : blob) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
    const auto image = "data:image/png;base64," + blob;
    v.font_faces_css =
        "@font-face{font-family:'Inter';src:url(data:font/woff2;base64," + blob.substr(0, 300'000) + ")}";
    for (auto& c : v.categories) {
        c.grid_data_url = image;
        for (int i = 0; i < 6; ++i)
            c.findings.push_back(c.findings.empty() ? reports::FindingView{} : c.findings[0]);
        for (int i = 0; i < 8; ++i) c.detail_rows.push_back({"Label & more", "Value <b>", "v-ok"});
    }
    v.leader_grid_data_url = v.your_grid_data_url = image;
    return v;
}

void BM_RenderFullReportHtml(benchmark::State& state) {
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

void BM_PdfExportWithBrowserStart(benchmark::State& state) {
    if (!fs::exists("/usr/bin/chromium")) {
        state.SkipWithError("no Chromium");
        return;
    }
    const auto view = testing::fixture_report_view();
    const auto html = *reports::render_view_html(view, reports::RenderMode::full);
    const auto dest = fs::temp_directory_path() / "korvessa-bench-report.pdf";
    boost::asio::io_context io;
    boost::asio::thread_pool pool(2);
    auto services = reports::default_print_pass_services(pool.get_executor());
    // A private profile folder: start-up sweeps of other programs on this
    // machine end every print browser of the per-user one.
    const auto root = fs::temp_directory_path() / ("korvessa-bench-print-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto store = scanner::browser::ProfileStore::open_at(root);
    if (!store) {
        state.SkipWithError(store.error().message.c_str());
        return;
    }
    services.housekeeping.cleanup = scanner::engine::browser_layer_cleanup(*store);
    for (auto _ : state) {
        std::function<Result<reports::ExportOutcome>(reports::PrintBrowser&, const fs::path&)> step =
            [&](reports::PrintBrowser& b, const fs::path& profile) {
                return reports::print_report_pdf(b, profile, reports::PdfPrintJob{false, html, dest}, {});
            };
        auto fut = boost::asio::co_spawn(
            io,
            reports::run_print_browser_pass(services, std::optional<std::string>("/usr/bin/chromium"), step),
            boost::asio::use_future);
        io.restart();
        while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            io.run_for(std::chrono::milliseconds(5));
        auto r = fut.get();
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    pool.join();
    fs::remove(dest);
    fs::remove_all(root);
}
BENCHMARK(BM_PdfExportWithBrowserStart)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
