// report_render printing a leave-behind PDF in the real Chromium through an
// MCP session.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>

#include "db/settings.hpp"
#include "models/report_score.hpp"
#include "reports/score/scoring.hpp"
#include "unit/mcp/report_fixture.hpp"

namespace korvessa::mcp {
namespace {
namespace fs = std::filesystem;

// Prints a stored report to a PDF with the installed browser and compares the tool's reply with
// the file on disk. The fixture supplies a two-thread pool for blocking work and saves the browser
// path in the settings, both before the call. The test is skipped where that browser is absent.
constexpr const char* kChromium = "/usr/bin/chromium";

class ReportRenderPdf : public ReportToolsTest {
   protected:
    ReportRenderPdf() {
        state.blocking = pool.get_executor();
        auto s = db::load_settings(*state.db).value();
        s.chrome_path = kChromium;
        EXPECT_TRUE(db::save_settings(*state.db, s));
    }
    // Waits for work left on the pool while the base class's session state, destroyed later, still
    // exists.
    ~ReportRenderPdf() override { pool.join(); }
    boost::asio::thread_pool pool{2};
};

TEST_F(ReportRenderPdf, SummaryPrintsTheLeaveBehindSheets) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no Chromium";
    const auto sections = minimal_sections();
    // The score is computed from the same sections that are stored, so the two agree.
    const auto id = add_report("ChIJ0", models::ReportStatus::complete, models::ReportKind::prospect,
                               "2024-03-01T00:00:00+00:00", text_of(sections),
                               models::serialize_report_score(reports::score_report(sections)));
    const auto target = home / "Desktop" / "acme.pdf";
    fs::create_directories(target.parent_path());
    json::Value args{{"id", id}, {"format", "pdf"}, {"path", target.string()}, {"mode", "summary"}};
    auto v = ok("report_render", json::dump(args));
    // ASSERT, because file_size below throws when the file is missing.
    ASSERT_TRUE(fs::exists(target));
    // The request said "summary" and named no theme; the reply gives the mode and theme actually
    // used.
    EXPECT_EQ(v["mode"], "leave_behind");
    EXPECT_EQ(v["theme"], "dark");
    EXPECT_EQ(v["bytes"].get<std::uint64_t>(), fs::file_size(target));
    const auto pages = v["pages"].get<std::uint64_t>();
    // Without a grid image the map and the fixes share one sheet.
    EXPECT_TRUE(pages >= 2 && pages <= 4) << pages;
    // A file shorter than five bytes leaves NULs in the buffer, so the signature comparison fails
    // as it should.
    std::ifstream in(target, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
}

}  // namespace
}  // namespace korvessa::mcp
