// The leave-behind sheets of two map shapes printed in the real Chromium and
// kept as PNGs under build/<preset>/artifacts ("map-story-*"): a split (2nd at
// 10 spots, 6th at the other 10) and first at every spot. The sheets are read
// in the PDF's text layer: each says what the ranks show.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cctype>
#include <filesystem>
#include <string>

#include "../scanner/browser/browser_env.hpp"
#include "integration/reports/print_fixture.hpp"
#include "reports/print/print_pass.hpp"
#include "reports/print/print_pdf.hpp"
#include "reports/render/render.hpp"
#include "reports/render/view_model.hpp"
#include "scanner/browser/shutdown.hpp"
#include "support/checked_path.hpp"
#include "support/pdf_checks.hpp"
#include "support/report_input_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace korvessa::reports {
namespace {
namespace story {
namespace fs = std::filesystem;
namespace browser = scanner::browser;

// Builds report views from hand-made map ranks, prints them through the shared Chromium fixture
// and checks the wording in the text of the PDFs. shaped_view recomputes the map figures before it
// scores the report and builds the view, so the printed story rests on figures that agree with the
// ranks. Printing has to come before the page images, because those are drawn from the PDFs left
// in out_dir. The images go to an artifacts folder two levels above the running binary, which is
// found through /proc/self/exe and so needs Linux.
fs::path story_build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

class MapStoryPages : public print_test::ChromiumPrintFixture {
   protected:
    MapStoryPages() : ChromiumPrintFixture("map-story") {}

    // The sheets of `view` as a PDF; the text of its pages.
    std::string print(const ReportView& view, RenderMode mode, const fs::path& dest) {
        // Qualified because this method hides the base one with the same parameters; a plain call
        // would recurse.
        auto printed = ChromiumPrintFixture::print(view, mode, dest);
        EXPECT_TRUE(printed) << (printed ? "" : printed.error().message);
        // One line per paragraph, upper-cased labels read as written.
        std::string text = korvessa::testing::command_output("pdftotext '" + dest.string() + "' -");
        // Newlines become spaces so that a sentence wrapped over several lines is still found as
        // one phrase. Expected phrases must therefore be written in lower case.
        for (char& c : text)
            c = c == '\n' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
};

// The scanned fixture with the business's rank at every point replaced.
ReportView shaped_view(const std::vector<std::optional<std::int32_t>>& ranks) {
    auto in = korvessa::testing::scanned_report_input(false);
    auto& m = in.sections.map_visibility;
    m.point_ranks = ranks;
    m.total_points = static_cast<std::uint32_t>(ranks.size());
    // The fixture's own counts are cleared first, since the loop adds to them.
    m.found_points = m.top3_count = 0;
    double sum = 0;
    for (const auto& r : ranks)
        if (r) {
            ++m.found_points;
            m.top3_count += *r <= 3;
            sum += *r;
        }
    // Needs at least one point with a rank. For ten 2s and ten 6s the sum is 80 over 20 points, an
    // average of 4.
    m.avg_rank = sum / m.found_points;
    m.top3_pct = m.top3_count * 100.0 / m.total_points;
    m.grid_size.reset();
    // The fixture's rivals may count more top-three spots than there are points now, so each count
    // is capped at the new total. Every row must have a count.
    for (auto& row : m.competitor_table) row.top3_count = std::min(*row.top3_count, m.total_points);
    // Score and findings are derived from the sections, so they must come after all the edits
    // above.
    in.score = score_report(in.sections);
    in.findings = collect_findings(in.sections);
    in.contact_name = "Brightline Local";
    in.contact_phone = "+1 503-555-0199";
    auto view = build_report_view(in);
    view.your_grid_data_url = korvessa::testing::sized_svg_data_url(1200, 900, "#3B4252");
    view.has_your_grid = true;
    return view;
}

bool text_has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(MapStoryPages, SplitAndFirstEverywhereSheets) {
    std::vector<std::optional<std::int32_t>> split(10, 2);
    split.insert(split.end(), 10, 6);
    // The texts of both documents are joined: an expected phrase may come from either one, while a
    // forbidden phrase must be missing from both.
    const auto split_text = print(shaped_view(split), RenderMode::full, out_dir / "split-full.pdf") +
                            print(shaped_view(split), RenderMode::leave_behind, out_dir / "split.pdf");
    EXPECT_TRUE(text_has(split_text, "you come up 2nd at 10 spots and 6th at the other 10.")) << split_text;
    EXPECT_TRUE(text_has(split_text, "in the top three from 10 of 20 spots")) << split_text;
    EXPECT_FALSE(text_has(split_text, "in most spots")) << split_text;

    const std::vector<std::optional<std::int32_t>> first(20, 1);
    const auto first_text = print(shaped_view(first), RenderMode::full, out_dir / "first-full.pdf") +
                            print(shaped_view(first), RenderMode::leave_behind, out_dir / "first.pdf");
    EXPECT_TRUE(text_has(first_text, "you come up first at every spot we checked.")) << first_text;
    EXPECT_TRUE(text_has(first_text, "you vs your top competitor")) << first_text;
    // The business itself leads everywhere, so no rival may be presented as the leader.
    EXPECT_FALSE(text_has(first_text, "current leader")) << first_text;

    // The page loop relies on each leave-behind having at least three sheets. The size floor only
    // shows that an image was written, not that it looks right.
    for (const auto& [pdf, name] : {std::pair{out_dir / "split.pdf", "map-story-split"},
                                    std::pair{out_dir / "first.pdf", "map-story-first-everywhere"}})
        for (int page = 1; page <= 3; ++page)
            EXPECT_GT(fs::file_size(korvessa::testing::keep_page_png(
                          pdf, story_build_dir() / "artifacts",
                          std::string(name) + "-sheet" + std::to_string(page), page, 60)),
                      1000u);
    for (const auto& [pdf, name] :
         {std::pair{out_dir / "split-full.pdf", "map-story-split-full-page1"},
          std::pair{out_dir / "first-full.pdf", "map-story-first-everywhere-full-page1"}})
        EXPECT_GT(fs::file_size(
                      korvessa::testing::keep_page_png(pdf, story_build_dir() / "artifacts", name, 1, 60)),
                  1000u);
}

}  // namespace story
}  // namespace
}  // namespace korvessa::reports
