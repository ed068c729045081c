// The report export command: which reports may be exported, where the file
// goes, the HTML write with its sheet count and clipped-sheet refusal, and
// the leave-behind HTML that still succeeds, unchecked, without a browser.
#include "commands/report_export.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fstream>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "json/writer.hpp"
#include "models/report_score.hpp"
#include "reports/audit/sections.hpp"
#include "reports/score/scoring.hpp"
#include "support/run_awaitable.hpp"
#include "unit/db/db_fixtures.hpp"
#include "util/export_paths.hpp"

namespace korvessa::commands {
namespace {
namespace fs = std::filesystem;
using db::testing::TempDir;
using reports::ExportFormat;

// Exports stored reports to files under a temporary home directory, with the clock, Downloads
// folder, path check and browser launch replaced through the export environment. A helper stores a
// finished or failed report, and another drives the export coroutine to its end. Tests of target
// choice, file names and HTML writing call those steps directly. The replaced launcher always
// fails and counts its calls, which shows which exports ask for a browser and how each copes
// without one.
struct ReportExportTest : ::testing::Test {
    std::shared_ptr<db::Database> db = db::testing::fresh_db();
    TempDir home;
    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
    ReportExportEnv env;
    int launches = 0;

    void SetUp() override {
        // The folder must exist on disk, because the file name test resolves it with
        // fs::canonical, which fails on a missing path.
        fs::create_directories(home.path() / "Downloads");
        env.print.blocking = pool.get_executor();
        env.print.housekeeping.blocking = pool.get_executor();
        // Counts the attempt, then fails with a raw launch error. The PDF test expects this to
        // reach the user as an instruction to install Chrome.
        env.print.launch = [this](
                               const fs::path&,
                               const std::optional<std::string>&) -> Result<reports::LaunchedPrintBrowser> {
            ++launches;
            return make_error("Config build failed: Could not auto detect a chrome executable");
        };
        env.downloads = [this] { return std::optional<fs::path>(home.path() / "Downloads"); };
        // The real path check runs, but with the temporary home as its one root. The root is made
        // canonical because a temporary directory may be reached through a symbolic link.
        env.validate_path = [this](std::string_view path, std::string_view ext) {
            util::ExportRoots roots;
            roots.roots.push_back({fs::canonical(home.path()), true});
            return util::validate_export_path(path, ext, roots);
        };
        env.now = [] { return util::SysTime(std::chrono::seconds(1741342271)); };  // 2025-03-07 10:11:11 UTC
        // A fixed zone keeps the stamp at 20250307-101111 whatever the machine's local time zone
        // is.
        env.calendar.zone = util::find_zone("UTC");
        ASSERT_TRUE(db::insert_project(*db, db::testing::make_project("p1")));
        ASSERT_TRUE(db::insert_scan(
            *db, db::testing::make_scan("s1", "p1", "plumber", models::ScanStatus::completed,
                                        "2025-03-07T10:00:00+00:00", "2025-03-07T10:05:00+00:00")));
    }
    // Waits for work still on the pool before the fixture's members are destroyed.
    void TearDown() override { pool.join(); }

    // Takes a report through creation and the start of collection, then completes or fails it, and
    // returns its id. EXPECT is used because ASSERT cannot return from a function that gives back
    // a value.
    std::string report(bool complete) {
        auto rec = db::create_report(*db, "p1", "s1", "ChIJ1", "Acme Plumbing", models::ReportKind::prospect);
        EXPECT_TRUE(rec);
        EXPECT_TRUE(db::start_report_collection(*db, rec->id));
        if (complete) {
            // Empty sections are enough: they can be scored, stored and later rendered.
            const reports::ReportSections sections;
            EXPECT_TRUE(db::complete_report(*db, rec->id, json::dump(reports::sections_to_value(sections)),
                                            models::serialize_report_score(reports::score_report(sections)),
                                            2));
        } else {
            EXPECT_TRUE(db::fail_report(*db, rec->id, "boom"));
        }
        return rec->id;
    }

    Result<reports::ExportOutcome> run(ReportExportRequest request) {
        return testing::run_awaitable(io, export_report(*db, home.path(), std::move(request), env));
    }
};

TEST_F(ReportExportTest, TargetRefusals) {
    const auto failed = report(false);
    // The order is format, then report, then status. "HTML" with an unknown report complains about
    // the format, which is matched by exact case. The empty text in the last row means that a
    // refusal is required but its wording is not compared.
    const std::pair<ReportExportRequest, std::string> cases[] = {
        {{"nope", "HTML", std::nullopt, {}}, "unknown export format 'HTML' (expected 'html' or 'pdf')"},
        {{"nope", "Pdf", std::nullopt, {}}, "unknown export format 'Pdf' (expected 'html' or 'pdf')"},
        {{"nope", "pdf", std::nullopt, {}}, "Report nope not found"},
        {{failed, "html", std::nullopt, {}},
         "report still collecting \u2014 wait for collection to finish before exporting (status: failed)"},
        {{failed, "html", std::string("relative.html"), {}}, ""},
    };
    for (const auto& [request, text] : cases) {
        auto r = resolve_export_target(*db, request, env);
        ASSERT_FALSE(r) << request.format;
        if (!text.empty()) {
            EXPECT_EQ(r.error().message, text);
        }
    }
    const auto done = report(true);
    // This report is complete, so the refusals that follow come from the path check alone.
    auto bad_path = resolve_export_target(*db, {done, "html", std::string("/etc/x.html"), {}}, env);
    ASSERT_FALSE(bad_path);
    EXPECT_NE(bad_path.error().message.find("Export path must be within"), std::string::npos);
    auto wrong_ext = resolve_export_target(*db, {done, "pdf", (home.path() / "x.html").string(), {}}, env);
    ASSERT_FALSE(wrong_ext);
    EXPECT_EQ(wrong_ext.error().message, "Invalid file extension: expected 'pdf'");
}

// The launch counter at the end shows that a bad path is found before the costly work begins.
TEST_F(ReportExportTest, AFileNameTooLongIsRefusedBeforeAnythingIsRenderedOrPrinted) {
    const auto id = report(true);
    const std::string long_name = std::string(300, 'x');
    for (const char* format : {"pdf", "html"}) {
        // 300 letters plus the extension give 304 bytes for pdf and 305 for html, over the 255
        // that one name may hold.
        const auto path = home.path() / (long_name + "." + format);
        auto r = run({id, format, path.string(), {}});
        ASSERT_FALSE(r) << format;
        EXPECT_EQ(r.error().message, "File name too long: a file or folder name may hold at most 255 bytes (this "
                                     "one has " + std::to_string(path.filename().native().size()) + ")")
            << format;
    }
    // Every name fits, the whole does not.
    std::string long_path = fs::canonical(home.path()).string();
    while (long_path.size() < 3850) long_path += "/" + std::string(200, 'd');
    // Each step added 201 bytes, so the folder path ends at no more than 4050 bytes and can still
    // be created. The file adds a slash and a name of 244 bytes, itself within the limit for one
    // name.
    fs::create_directories(long_path);
    auto r = run({id, "pdf", long_path + "/" + std::string(240, 'r') + ".pdf", {}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("File name too long: an export path may hold at most 4095 bytes"))
        << r.error().message;
    EXPECT_EQ(launches, 0) << "no print browser for a file that cannot be written";
}

TEST_F(ReportExportTest, DefaultFileNames) {
    const auto stamp = std::string("-20250307-101111");
    // "-report" is added before the cut to 120 characters, so 130 letters lose it entirely. With
    // 116 letters and three dots, the cut leaves the dots and a dash at the end, and these are
    // stripped. The length 13 is passed because a plain C string would stop at the zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"Acme Plumbing", "Acme Plumbing-report" + stamp + ".pdf"},
        {"", "report-report" + stamp + ".pdf"},
        {"a/b:c", "a-b-c-report" + stamp + ".pdf"},
        {std::string(130, 'x'), std::string(120, 'x') + stamp + ".pdf"},
        {std::string(116, 'x') + "...", std::string(116, 'x') + stamp + ".pdf"},
        // Control characters would fail the export-path check.
        {std::string("Best\0Pasta\t1\n", 13), "Best-Pasta-1-report" + stamp + ".pdf"},
    };
    for (const auto& [name, file] : cases) {
        auto path = default_report_export_path(name, ExportFormat::pdf, env);
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(path->path().filename().string(), file);
        EXPECT_EQ(path->path().parent_path(), fs::canonical(home.path() / "Downloads"));
    }
    // With no Downloads folder known there is no fallback location, and the call reports an error.
    env.downloads = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(default_report_export_path("x", ExportFormat::html, env).error().message,
              "Could not determine the Downloads directory");
}

TEST_F(ReportExportTest, HtmlWriteCountsSheetsAndRefusesAClippedOneAfterWriting) {
    const auto dest = env.validate_path((home.path() / "r.html").string(), "html").value();
    const std::string html =
        R"(<div class="sheet" data-sheet="1"></div><div class="sheet" data-sheet="2"></div>)";
    // An overrun of 48 pixels is still accepted. The page count of 2 matches the two sheet
    // elements in the HTML.
    auto ok48 = write_report_html(dest, html, {{"w", 48, 1}}, {1}, true, true);
    ASSERT_TRUE(ok48);
    EXPECT_EQ(ok48->pages, 2u);
    EXPECT_EQ(ok48->path, (home.path() / "r.html").string());
    EXPECT_EQ(ok48->compacted, std::vector<std::uint8_t>{1});

    // Removes the file from the call above, so that finding it again below proves the refused call
    // wrote it.
    fs::remove(dest.path());
    // 49 is one pixel over what is accepted. The message names sheet 1, the number given with that
    // measurement, although it comes second in the list.
    auto clipped = write_report_html(dest, html, {{"w", 0, 2}, {"w", 49, 1}}, {}, true, true);
    ASSERT_FALSE(clipped);
    EXPECT_EQ(clipped.error().message.rfind("Sheet 1 runs 49px past the page, clipping the contact block", 0),
              0u);
    EXPECT_TRUE(fs::exists(dest.path()));  // written before the refusal

    auto full = write_report_html(dest, html, {}, {}, false, true);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->pages.has_value());
    fs::create_directory(home.path() / "gone");
    // The path is checked while its folder exists and the folder is then removed, so the failure
    // comes from the write itself and not from the path check.
    const auto gone = env.validate_path((home.path() / "gone" / "r.html").string(), "html").value();
    fs::remove(home.path() / "gone");
    EXPECT_FALSE(write_report_html(gone, html, {}, {}, false, true));
}

TEST_F(ReportExportTest, FullHtmlNeedsNoBrowserAndLeaveBehindDegradesWithoutOne) {
    const auto id = report(true);
    const auto dest = (home.path() / "full.html").string();
    auto full = run({id, "html", dest, {}});
    ASSERT_TRUE(full) << full.error().message;
    // A full HTML report is written without a launch being tried, and still counts as checked for
    // overflow.
    EXPECT_EQ(launches, 0);
    EXPECT_TRUE(full->overflow_checked);
    EXPECT_FALSE(full->pages.has_value());
    EXPECT_GT(fs::file_size(dest), 1000u);

    reports::ReportRenderOptions leave_behind;
    leave_behind.mode = reports::RenderMode::leave_behind;
    auto sheets = run({id, "html", (home.path() / "lb.html").string(), leave_behind});
    ASSERT_TRUE(sheets) << sheets.error().message;
    // The launch was tried once and failed, yet the export succeeded. The lost check shows in
    // overflow_checked, not as a warning.
    EXPECT_EQ(launches, 1);
    EXPECT_FALSE(sheets->overflow_checked);
    EXPECT_EQ(sheets->pages, 2u);  // no grid image: the map and the fixes share a sheet
    EXPECT_TRUE(sheets->warnings.empty());

    // A PDF cannot be made without the browser, so here the same launch failure is an error, and
    // no file may be left at the destination.
    auto pdf = run({id, "pdf", (home.path() / "r.pdf").string(), {}});
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().message,
              "Chrome is required to export a PDF report, but the browser could not be launched: Chrome or "
              "Chromium is not installed. Install Google Chrome (or set its location in Settings) and try again.");
    EXPECT_FALSE(fs::exists(home.path() / "r.pdf"));
}

}  // namespace
}  // namespace korvessa::commands
