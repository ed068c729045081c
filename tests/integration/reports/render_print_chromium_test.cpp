// The report documents in the real Chromium: printed to PDF through the
// print-browser pass (pdfinfo counts the pages, pdftoppm keeps page 1 as a
// PNG in build/<preset>/artifacts), measured as leave-behind sheets, and
// loaded offline without a single failed request.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../scanner/browser/browser_env.hpp"
#include "reports/print_pass.hpp"
#include "reports/print_pdf.hpp"
#include "reports/render.hpp"
#include "reports/view_model.hpp"
#include "scanner/browser/page.hpp"
#include "scanner/browser/shutdown.hpp"
#include "support/checked_path.hpp"
#include "support/pdf_checks.hpp"
#include "support/report_view_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace korvessa::reports {
namespace {
namespace fs = std::filesystem;
namespace browser = scanner::browser;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

class ChromiumPrintTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!fs::exists(browser::it::kChromium)) GTEST_SKIP() << "no Chromium";
        out_dir = profiles.base() / "out";
        fs::create_directories(out_dir);
        services.housekeeping.cleanup = scanner::engine::browser_layer_cleanup(profiles.store());
        services.housekeeping.blocking = pool.get_executor();
        services.blocking = pool.get_executor();
        services.launch = launch_print_browser;
        services.lock = &lock;
    }
    void TearDown() override { pool.join(); }

    Result<ExportOutcome> print(const ReportView& base, RenderMode mode, const fs::path& dest) {
        auto html = render_view_html(base, mode);
        EXPECT_TRUE(html);
        CompactRenderer rerender = [base, mode](const std::vector<std::uint8_t>& compact) {
            ReportView v = base;
            v.compact_sheets = compact;
            return render_view_html(v, mode);
        };
        const auto checked = korvessa::testing::checked_test_destination(dest);
        std::function<Result<ExportOutcome>(PrintBrowser&, const fs::path&, PrintGate&)> step =
            [&, doc = *html](PrintBrowser& b, const fs::path& profile, PrintGate& gate) {
                return print_report_pdf(b, profile, PdfPrintJob{mode == RenderMode::leave_behind, doc, checked},
                                        rerender, gate);
            };
        return korvessa::testing::run_awaitable(
            io, run_print_browser_pass(services, std::optional<std::string>(browser::it::kChromium), step),
            std::chrono::seconds(120));
    }

    browser::it::TestProfiles profiles{"report-print"};
    fs::path out_dir;
    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
    scanner::engine::AsyncMutex lock;
    PrintPassServices services;
};

TEST_F(ChromiumPrintTest, PrintsBothDocumentsAndKeepsPageOneAsPng) {
    const auto view = korvessa::testing::fixture_report_view();
    const auto full_pdf = out_dir / "full.pdf";
    auto full = print(view, RenderMode::full, full_pdf);
    ASSERT_TRUE(full) << full.error().message;
    ASSERT_TRUE(full->pages.has_value());
    EXPECT_EQ(korvessa::testing::pdf_page_count(full_pdf), static_cast<int>(*full->pages));
    EXPECT_TRUE(full->warnings.empty());

    const auto sheets_pdf = out_dir / "leave-behind.pdf";
    auto sheets = print(view, RenderMode::leave_behind, sheets_pdf);
    ASSERT_TRUE(sheets) << sheets.error().message;
    EXPECT_EQ(sheets->pages, 4u);
    EXPECT_EQ(korvessa::testing::pdf_page_count(sheets_pdf), 4);
    EXPECT_TRUE(sheets->warnings.empty()) << sheets->warnings.front().message;
    EXPECT_EQ(korvessa::testing::command_output("pdfinfo '" + sheets_pdf.string() + "'").find("612 x 792 pts") != std::string::npos, true);

    for (const auto& [pdf, name] :
         {std::pair{full_pdf, "report-full-page1"}, {sheets_pdf, "report-leave-behind-page1"}})
        EXPECT_GT(fs::file_size(korvessa::testing::keep_first_page_png(pdf, build_dir() / "artifacts", name)), 1000u);
    // Nothing of the passes is left behind.
    EXPECT_TRUE(fs::is_empty(profiles.store().root()));
}

TEST_F(ChromiumPrintTest, OverlongSheetIsCompactedThenRefused) {
    auto view = korvessa::testing::fixture_report_view();
    view.lede.clear();
    for (int i = 0; i < 400; ++i) view.lede += "Far too much copy for one sheet. ";
    const auto dest = out_dir / "clipped.pdf";
    auto r = print(view, RenderMode::leave_behind, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Sheet 1 runs ", 0), 0u) << r.error().message;
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(ChromiumPrintTest, DocumentLoadsOfflineWithoutFailedRequests) {
    const auto base = profiles.base() / "offline";
    auto launched = browser::launch_browser(profiles.store().new_profile_path(browser::ProfilePool::print),
                                            std::string(browser::it::kChromium));
    ASSERT_TRUE(launched) << launched.error().message;
    auto failures_of = [&](const std::string& html) -> std::size_t {
        auto page = browser::open_page(launched->connection());
        EXPECT_TRUE(page);
        auto watch = launched->connection()->watch("Network.loadingFailed", (*page)->session_id());
        EXPECT_TRUE((*page)->send("Network.enable"));
        EXPECT_TRUE((*page)->send(
            "Network.emulateNetworkConditions",
            {{"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}}));
        fs::create_directories(base);
        const auto file = base / temp_page_name();
        std::ofstream(file, std::ios::binary) << html;
        EXPECT_TRUE((*page)->navigate(file_url(file)));
        std::size_t failed = 0;
        while (watch->wait(std::chrono::milliseconds(0))) ++failed;
        (void)(*page)->close();
        return failed;
    };
    // The probe sees a document that does reach outside...
    EXPECT_GE(failures_of("<img src=\"http://127.0.0.1:9/x.png\"><p>x</p>"), 1u);
    // ...and the reports never do.
    const auto view = korvessa::testing::fixture_report_view();
    for (auto mode : {RenderMode::full, RenderMode::leave_behind})
        EXPECT_EQ(failures_of(*render_view_html(view, mode)), 0u);
    browser::shutdown_browser(std::move(*launched), "test");
}

}  // namespace
}  // namespace korvessa::reports
