/*
 * Gives derived tests a print call that renders a report view to HTML, prints it through a
 * Chromium pass and waits for the outcome. SetUp skips the test when the browser is not installed;
 * otherwise it connects the pass to the fixture's own thread pool, lock and test profiles. The
 * asynchronous pass is run to its end inside print, so a caller can open the PDF as soon as it has
 * a successful result.
 */
#pragma once
// Report documents printed to PDF by the real Chromium, through the same
// print pass the program uses; shared by the print tests.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../scanner/browser/browser_env.hpp"
#include "reports/print/print_pass.hpp"
#include "reports/print/print_pdf.hpp"
#include "reports/render/render.hpp"
#include "reports/render/view_model.hpp"
#include "scanner/browser/shutdown.hpp"
#include "support/checked_path.hpp"
#include "support/run_awaitable.hpp"

namespace korvessa::reports::print_test {

class ChromiumPrintFixture : public ::testing::Test {
   protected:
    explicit ChromiumPrintFixture(const std::string& profile_tag) : profiles(profile_tag) {}

    void SetUp() override {
        if (!std::filesystem::exists(scanner::browser::it::kChromium)) GTEST_SKIP() << "no Chromium";
        out_dir = profiles.base() / "out";
        std::filesystem::create_directories(out_dir);
        services.housekeeping.cleanup = scanner::engine::browser_layer_cleanup(profiles.store());
        services.housekeeping.blocking = pool.get_executor();
        services.blocking = pool.get_executor();
        services.launch = launch_print_browser;
        services.lock = &lock;
    }
    // Waits for blocking work still on the pool, so none of it outlives the members it uses.
    void TearDown() override { pool.join(); }

    // `base` rendered in `mode` and printed to `dest`.
    Result<ExportOutcome> print(const ReportView& base, RenderMode mode, const std::filesystem::path& dest) {
        auto html = render_view_html(base, mode);
        EXPECT_TRUE(html);
        // Renders again with the given sheets made compact. Each call starts from its own
        // unchanged copy of the view, so earlier lists do not add up.
        CompactRenderer rerender = [base, mode](const std::vector<std::uint8_t>& compact) {
            ReportView v = base;
            v.compact_sheets = compact;
            return render_view_html(v, mode);
        };
        const auto checked = korvessa::testing::checked_test_destination(dest);
        std::function<Result<ExportOutcome>(PrintBrowser&, const std::filesystem::path&, PrintGate&)> step =
            [&, doc = *html](PrintBrowser& b, const std::filesystem::path& profile, PrintGate& gate) {
                return print_report_pdf(b, profile, PdfPrintJob{mode == RenderMode::leave_behind, doc, checked},
                                        rerender, gate);
            };
        return korvessa::testing::run_awaitable(
            io, run_print_browser_pass(services, std::optional<std::string>(scanner::browser::it::kChromium), step),
            std::chrono::seconds(120));
    }

    scanner::browser::it::TestProfiles profiles;
    std::filesystem::path out_dir;
    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
    scanner::engine::AsyncMutex lock;
    // Declared last and so destroyed first, since it holds executors of the pool and a pointer to
    // the lock.
    PrintPassServices services;
};

}  // namespace korvessa::reports::print_test
