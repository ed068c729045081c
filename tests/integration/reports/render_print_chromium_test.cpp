// The report documents in the real Chromium: printed to PDF through the
// print-browser pass (pdfinfo counts the pages, pdffonts names the embedded
// faces, pdftoppm keeps pages as PNGs in build/<preset>/artifacts), measured
// as leave-behind sheets, laid out as the sheet styles mean, drawn in fonts
// that carry their weights and Latin Extended, and loaded offline without a
// single failed request.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../scanner/browser/browser_env.hpp"
#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "integration/reports/print_fixture.hpp"
#include "reports/print/print_pass.hpp"
#include "reports/print/print_pdf.hpp"
#include "reports/render/format.hpp"
#include "reports/render/render_input.hpp"
#include "reports/render/render.hpp"
#include "reports/render/view_model.hpp"
#include "scanner/browser/page.hpp"
#include "scanner/browser/shutdown.hpp"
#include "support/checked_path.hpp"
#include "support/pdf_checks.hpp"
#include "support/report_input_fixture.hpp"
#include "support/report_view_fixture.hpp"
#include "support/run_awaitable.hpp"
#include "unit/db/db_fixtures.hpp"
#include "util/text.hpp"

namespace korvessa::reports {
namespace {
namespace fs = std::filesystem;
namespace browser = scanner::browser;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// The text layer of pages `first` to `last` of a PDF, white space runs as one space.
std::string pdf_text(const fs::path& pdf, int first, int last) {
    const auto raw = korvessa::testing::command_output("pdftotext -f " + std::to_string(first) + " -l " +
                                                       std::to_string(last) + " '" + pdf.string() + "' -");
    std::string flat;
    for (char c : raw) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
        if (!space)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

// The share of the page's height (percent) above its lowest row that holds
// content: a few pixels off the colour of the page's corner.
int page_fill_percent(const korvessa::testing::PageImage& image) {
    const auto background = image.at(1, 1);
    for (int y = image.height - 3; y > 0; --y) {
        int marked = 0;
        for (int x = 2; x < image.width - 2; ++x)
            marked += korvessa::testing::colour_distance(image.at(x, y), background) > 48;
        if (marked >= 2) return y * 100 / image.height;
    }
    return 0;
}

// The tallest band of the page (percent of its height) with nothing drawn
// across it: what a sheet leaves empty, above its foot or below its content.
int largest_blank_band_percent(const korvessa::testing::PageImage& image) {
    const auto background = image.at(1, 1);
    int longest = 0, run = 0;
    for (int y = 2; y < image.height - 2; ++y) {
        int marked = 0;
        for (int x = 2; x < image.width - 2 && marked < 2; ++x)
            marked += korvessa::testing::colour_distance(image.at(x, y), background) > 48;
        run = marked >= 2 ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest * 100 / image.height;
}

class ChromiumPrintTest : public print_test::ChromiumPrintFixture {
   protected:
    ChromiumPrintTest() : ChromiumPrintFixture("report-print") {}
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

// The longest copy the tools accept (every agent-written and contact field
// at its limit) fits its sheets once they are compact: no warning, nothing
// clipped, nothing past the right edge. Pages 1 and 3 stay as PNGs.
TEST_F(ChromiumPrintTest, LongestAcceptedCopyFitsCompactSheets) {
    const auto view = korvessa::testing::longest_copy_report_view();
    const auto pdf = out_dir / "longest.pdf";
    auto printed = print(view, RenderMode::leave_behind, pdf);
    ASSERT_TRUE(printed) << printed.error().message;
    for (const auto& w : printed->warnings) ADD_FAILURE() << w.message;
    EXPECT_EQ(printed->compacted, (std::vector<std::uint8_t>{1, 3}));
    EXPECT_EQ(korvessa::testing::pdf_page_count(pdf), 4);
    // Real faces by weight, embedded by name.
    const auto fonts = korvessa::testing::command_output("pdffonts '" + pdf.string() + "'");
    for (const char* face : {"Inter-Regular", "Inter-SemiBold", "Inter-Bold", "PlusJakartaSans-Bold",
                             "PlusJakartaSans-ExtraBold"})
        EXPECT_NE(fonts.find(face), std::string::npos) << face << " not in\n" << fonts;
    for (int page : {1, 3})
        EXPECT_GT(fs::file_size(korvessa::testing::keep_page_png(
                      pdf, build_dir() / "artifacts", "leave-behind-longest-page" + std::to_string(page), page, 100)),
                  1000u);
}

// The full document on paper, for the longest accepted copy and for a report
// without any copy, in both themes: the theme's background reaches every
// corner of every page (no white frame, no two-tone seam on the last page),
// and no page is mostly empty (each has content below its top third, and
// every page but the last is filled past 60% of its height). Every page
// stays as a PNG.
TEST_F(ChromiumPrintTest, FullPagesAreFilledAndBleedToThePaperEdge) {
    struct Case {
        bool with_copy, light;
        std::array<int, 3> background;
    };
    const Case cases[] = {{true, false, {0x0B, 0x0E, 0x14}},
                          {true, true, {0xFF, 0xFF, 0xFF}},
                          {false, false, {0x0B, 0x0E, 0x14}},
                          {false, true, {0xFF, 0xFF, 0xFF}}};
    for (const auto& c : cases) {
        const std::string name =
            std::string("full-") + (c.with_copy ? "longest" : "unfilled") + (c.light ? "-light" : "-dark");
        SCOPED_TRACE(name);
        const auto pdf = out_dir / (name + ".pdf");
        auto printed =
            print(korvessa::testing::scanned_report_view(c.with_copy, c.light), RenderMode::full, pdf);
        ASSERT_TRUE(printed) << printed.error().message;
        const int pages = korvessa::testing::pdf_page_count(pdf);
        ASSERT_GT(pages, 1);
        for (int page = 1; page <= pages; ++page) {
            SCOPED_TRACE("page " + std::to_string(page) + " of " + std::to_string(pages));
            korvessa::testing::keep_page_png(pdf, build_dir() / "artifacts",
                                             name + "-page" + std::to_string(page), page, 50);
            const auto image = korvessa::testing::read_page_image(pdf, page, 40, out_dir / "pixels");
            ASSERT_GT(image.width, 100);
            for (const auto& [x, y] : {std::pair{1, 1},
                                       {image.width - 2, 1},
                                       {1, image.height - 2},
                                       {image.width - 2, image.height - 2}})
                EXPECT_LE(korvessa::testing::colour_distance(image.at(x, y), c.background), 3)
                    << "corner " << x << "," << y;
            // The lowest row that holds content (a few pixels off the background).
            int lowest = -1;
            for (int y = image.height - 3; y > 0 && lowest < 0; --y) {
                int marked = 0;
                for (int x = 2; x < image.width - 2; ++x)
                    marked += korvessa::testing::colour_distance(image.at(x, y), c.background) > 48;
                if (marked >= 2) lowest = y;
            }
            EXPECT_GT(lowest, image.height / 3) << "nothing below the top third";
            // A page that breaks early leaves no more room than the tallest block kept whole.
            if (page < pages) EXPECT_GT(lowest, image.height * 6 / 10) << "page ends at row " << lowest;
        }
    }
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

// A document loaded offline in the print browser, read back by a script.
class ChromiumLayoutTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!fs::exists(browser::it::kChromium)) GTEST_SKIP() << "no Chromium";
        auto launched = browser::launch_browser(profiles.store().new_profile_path(browser::ProfilePool::print),
                                                std::string(browser::it::kChromium));
        ASSERT_TRUE(launched) << launched.error().message;
        manager = std::make_unique<browser::BrowserManager>(std::move(*launched));
        print_browser = make_print_browser(manager->connection());
    }
    void TearDown() override {
        print_browser.reset();
        if (manager) browser::shutdown_browser(std::move(*manager), "test");
    }

    // The value of `script` (an async function expression) run in `html` laid out for print.
    nlohmann::json evaluate(const std::string& html, const std::string& script) {
        auto page = open_print_page(*print_browser, profiles.base() / "pages", html);
        EXPECT_TRUE(page) << page.error().display();
        if (!page) return nullptr;
        EXPECT_TRUE(page->tab->send("Emulation.setEmulatedMedia", {{"media", "print"}}));
        auto reply = page->tab->send("Runtime.evaluate", {{"expression", "(" + script + ")()"},
                                                          {"awaitPromise", true},
                                                          {"returnByValue", true}});
        close_print_page(*page);
        EXPECT_TRUE(reply);
        if (!reply) return nullptr;
        EXPECT_FALSE(reply->contains("exceptionDetails")) << reply->dump();
        return reply->value("result", nlohmann::json::object()).value("value", nlohmann::json());
    }

    browser::it::TestProfiles profiles{"report-layout"};
    std::unique_ptr<browser::BrowserManager> manager;
    std::unique_ptr<PrintBrowser> print_browser;
};

// Bold is drawn from a bold face, not from the regular one (whose widths it
// would keep), and Latin Extended letters come from the report's own fonts:
// the same text measures the same whatever fallback font follows.
TEST_F(ChromiumLayoutTest, ReportFontsCarryTheirWeightsAndLatinExtended) {
    const std::string html = "<!DOCTYPE html><html><head><style>" + report_font_faces() +
                             "</style></head><body></body></html>";
    const auto widths = evaluate(html, R"(async () => {
        const text = 'Open the booking page today', ext = 'Łódź Şişli Kőbánya Čapek';
        const width = async (font, sample) => {
            await document.fonts.load(font, sample);
            const span = document.createElement('span');
            span.style.font = font;
            span.style.whiteSpace = 'pre';
            span.textContent = sample;
            document.body.appendChild(span);
            const w = span.getBoundingClientRect().width;
            span.remove();
            return w;
        };
        const out = {};
        for (const w of [400, 600, 700]) out['inter' + w] = await width(w + ' 40px Inter', text);
        for (const w of [700, 800]) out['jakarta' + w] = await width(w + ' 40px "Plus Jakarta Sans"', text);
        for (const [key, face] of [['inter', '400 40px Inter'], ['interBold', '700 40px Inter'],
                                   ['jakarta', '800 40px "Plus Jakarta Sans"'], ['outfit', '600 40px Outfit']]) {
            out[key + 'Mono'] = await width(face + ', monospace', ext);
            out[key + 'Serif'] = await width(face + ', serif', ext);
        }
        return out;
    })");
    ASSERT_TRUE(widths.is_object()) << widths.dump();
    const auto w = [&](const char* key) { return widths.at(key).get<double>(); };
    EXPECT_GT(w("inter600"), w("inter400") + 1) << widths.dump();
    EXPECT_GT(w("inter700"), w("inter600") + 1) << widths.dump();
    EXPECT_GT(w("jakarta800"), w("jakarta700") + 1) << widths.dump();
    for (const char* face : {"inter", "interBold", "jakarta"}) {
        const std::string key(face);
        EXPECT_NEAR(w((key + "Mono").c_str()), w((key + "Serif").c_str()), 0.5) << face << widths.dump();
    }
    // The probe itself: a face without those letters does depend on its fallback.
    EXPECT_GT(std::abs(w("outfitMono") - w("outfitSerif")), 1.0) << widths.dump();
}

// Fix cards are spaced between each other and the last one adds nothing
// below it; a compact map caption sits 4px below its image.
TEST_F(ChromiumLayoutTest, FixCardsAndCompactMapCaptionsSitWhereTheStylesSay) {
    auto view = korvessa::testing::fixture_report_view();
    view.fix_cards.push_back({2, "Reply to reviews", "Answer each review within a week.", "", "sev-medium",
                              std::string("Medium")});
    view.compact_sheets = {2};
    const auto layout = evaluate(*render_view_html(view, RenderMode::leave_behind), R"(async () => {
        await document.fonts.ready;
        const cards = [...document.querySelectorAll('.sheet[data-sheet="3"] .lb-fix')];
        const box = (e) => e.getBoundingClientRect();
        const fig = document.querySelector('.sheet[data-sheet="2"][data-compact] .lb-map');
        const caption = fig.querySelector('figcaption');
        return {
            cards: cards.length,
            between: box(cards[1]).top - box(cards[0]).bottom,
            after_last: parseFloat(getComputedStyle(cards[cards.length - 1]).marginBottom),
            caption_gap: box(caption).top - box(fig.querySelector('img')).bottom,
            caption_after: parseFloat(getComputedStyle(caption).marginBottom),
        };
    })");
    ASSERT_TRUE(layout.is_object()) << layout.dump();
    EXPECT_EQ(layout.at("cards"), 2);
    EXPECT_NEAR(layout.at("between").get<double>(), 16.0, 0.5) << layout.dump();
    EXPECT_EQ(layout.at("after_last").get<double>(), 0.0) << layout.dump();
    EXPECT_NEAR(layout.at("caption_gap").get<double>(), 4.0, 0.5) << layout.dump();
    EXPECT_EQ(layout.at("caption_after").get<double>(), 0.0) << layout.dump();
}

// On paper the footer's contact column is as wide as its lines: the agency
// name stays on one line and no piece of a URL is split (a hyphen inside a
// host is no break).
TEST_F(ChromiumLayoutTest, FooterContactLinesKeepWordsAndUrlPiecesWhole) {
    const auto view = korvessa::testing::scanned_report_view(true, false);
    const auto layout = evaluate(*render_view_html(view, RenderMode::full), R"(async () => {
        await document.fonts.ready;
        const lines = (e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));
        const contact = document.querySelector('.ftr-contact');
        return {
            name_lines: lines(contact.querySelector('.contact-name')),
            split_pieces: [...document.querySelectorAll('.url-part')].filter((e) => e.getClientRects().length > 1).length,
            pieces: document.querySelectorAll('.ftr-contact .url-part').length,
        };
    })");
    ASSERT_TRUE(layout.is_object()) << layout.dump();
    EXPECT_EQ(layout.at("name_lines"), 1) << layout.dump();
    EXPECT_EQ(layout.at("split_pieces"), 0) << layout.dump();
    EXPECT_GT(layout.at("pieces").get<int>(), 2) << layout.dump();
}

// A URL wraps only after a "/": wherever a contact link breaks (the leave-behind's
// front sheet and closing sheet, the full report's footer, and the same link
// in a column a few words wide), the piece before each new line ends in "/".
TEST_F(ChromiumLayoutTest, ContactUrlsWrapOnlyAfterASlash) {
    auto in = korvessa::testing::scanned_report_input(true);
    in.contact_url = "https://brightline-local.example/free-map-review";
    const auto view = build_report_view(in);
    for (auto mode : {RenderMode::leave_behind, RenderMode::full}) {
        SCOPED_TRACE(mode == RenderMode::full ? "full" : "leave-behind");
        const auto lines = evaluate(*render_view_html(view, mode), R"(async () => {
            await document.fonts.ready;
            const links = [...document.querySelectorAll('a.url')];
            for (const width of ['9em', '14em']) {
                const column = document.createElement('div');
                column.style.width = width;
                column.appendChild(links[0].cloneNode(true));
                (document.querySelector('.sheet') || document.body).appendChild(column);
                links.push(column.firstChild);
            }
            return links.map((link) => {
                const parts = [...link.querySelectorAll('.url-part')];
                const starts = [];
                parts.forEach((part, i) => {
                    if (i > 0 && part.getBoundingClientRect().top > parts[i - 1].getBoundingClientRect().top + 2)
                        starts.push(parts[i - 1].textContent);
                });
                return starts;
            });
        })");
        ASSERT_TRUE(lines.is_array() && lines.size() >= 3) << lines.dump();
        std::size_t wraps = 0;
        for (const auto& link : lines)
            for (const auto& before_break : link) {
                ++wraps;
                EXPECT_TRUE(before_break.get<std::string>().ends_with("/")) << lines.dump();
            }
        EXPECT_GT(wraps, 0u) << lines.dump();  // else the probe proves nothing
    }
}

// The export prints a sheet that runs up to 48 px past its page (beyond
// the 2 px tolerance) and refuses one that runs further. Every sheet, plain
// or compact, therefore ends in at least 51 px of empty space (its bottom
// padding and an empty band), so what it prints never loses content.
TEST_F(ChromiumLayoutTest, EverySheetEndsInMoreEmptySpaceThanAPrintedOvershoot) {
    auto view = korvessa::testing::longest_copy_report_view();
    const std::string more = korvessa::testing::copy_of_length(4000);
    view.ai_lede.push_back(more);
    view.map_howto = more + " " + more;
    view.fix_cards.push_back(view.fix_cards.front());
    view.close->intro = more;
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "plain");
        view.compact_sheets = compact ? std::vector<std::uint8_t>{1, 2, 3, 4} : std::vector<std::uint8_t>{};
        const auto sheets = evaluate(*render_view_html(view, RenderMode::leave_behind), R"(async () => {
            await document.fonts.ready;
            return [...document.querySelectorAll('.sheet')].map((sheet) => {
                const top = sheet.getBoundingClientRect().top;
                const content = [...sheet.children].filter((e) => !e.matches('.lb-grow, .lb-band-spacer'));
                const bottom = Math.max(...content.map((e) => e.getBoundingClientRect().bottom)) - top;
                return {sheet: Number(sheet.dataset.sheet), overflows: sheet.scrollHeight > sheet.clientHeight,
                        empty_end: sheet.scrollHeight - bottom};
            });
        })");
        ASSERT_TRUE(sheets.is_array() && sheets.size() == 4) << sheets.dump();
        for (const auto& sheet : sheets) {
            EXPECT_TRUE(sheet.at("overflows").get<bool>()) << sheet.dump();  // else the probe proves nothing
            EXPECT_GE(sheet.at("empty_end").get<double>(), 51.0) << sheet.dump();
        }
    }
}

// The page-fill check on the last page of the full document, over reports
// of six lengths (fix plans and review samples of several sizes, with and
// without copy; before the mend three of them ended on a page of only the
// footer or of only the closing contact card and the footer): the
// methodology note and the contact lines never stand on a page of their own,
// nor with only the closing contact block, and the last page is filled past
// its top quarter (the footer alone fills 15%). Every last page stays as a PNG.
TEST_F(ChromiumPrintTest, FullLastPageNeverHoldsOnlyTheFooter) {
    struct Length {
        bool with_copy;
        std::size_t plan_items, reviews;
    };
    const Length lengths[] = {{true, 4, 4}, {true, 5, 2}, {true, 1, 5}, {true, 1, 0}, {false, 0, 1}, {false, 0, 3}};
    for (std::size_t variant = 0; variant < std::size(lengths); ++variant) {
        const auto& length = lengths[variant];
        const std::string name = "full-" +
                                 (length.with_copy ? "copy-plan" + std::to_string(length.plan_items) : "plain") +
                                 "-reviews" + std::to_string(length.reviews);
        SCOPED_TRACE(name);
        auto in = korvessa::testing::scanned_report_input(length.with_copy);
        if (in.extras.ai && in.extras.ai->fix_plan) in.extras.ai->fix_plan->resize(length.plan_items);
        in.sections.google_profile.review_sample.resize(length.reviews);
        auto view = build_report_view(in);
        view.your_grid_data_url = korvessa::testing::sized_svg_data_url(1200, 900, "#3B4252");
        view.has_your_grid = true;
        for (auto& c : view.categories)
            if (c.id == "map-visibility") {
                c.grid_data_url = view.your_grid_data_url;
                c.show_grid = true;
            }
        const auto pdf = out_dir / (name + ".pdf");
        auto printed = print(view, RenderMode::full, pdf);
        ASSERT_TRUE(printed) << printed.error().message;
        const int pages = korvessa::testing::pdf_page_count(pdf);
        ASSERT_GT(pages, 1);
        korvessa::testing::keep_page_png(pdf, build_dir() / "artifacts", name + "-last-page", pages, 50);
        // What the last page holds above the footer, without the closing contact block.
        std::string above = pdf_text(pdf, pages, pages);
        above = above.substr(0, above.find("Methodology:"));
        for (const std::string& line :
             {view.contact_name, view.contact_phone, view.contact_url, std::string("Scan to learn more")})
            if (auto at = above.find(line); !line.empty() && at != std::string::npos)
                above.erase(at, line.size());
        EXPECT_GT(std::count_if(above.begin(), above.end(), [](char c) { return c != ' '; }), 40)
            << "the last page holds only: " << pdf_text(pdf, pages, pages);
        EXPECT_GT(page_fill_percent(korvessa::testing::read_page_image(pdf, pages, 40, out_dir / "pixels")),
                  25)
            << pages << " pages: " << pdf_text(pdf, pages, pages).substr(0, 300);
    }
}

// Without a grid image, sheet 2 of the leave-behind says nothing of dots and
// holds the comparison with the leader, then the fixes and the sheet's foot,
// which get a sheet 3 of their own only when their text is too long to share
// it (before the mend the map sheet left the lower half of its page empty and
// the fixes sheet after it a third above its foot). Short derived fixes, the
// longest copy that still shares the sheet, the sample copy and the longest
// accepted copy: every one prints, and no two sheets in a row leave a third of
// their page empty. Pages stay as PNGs.
TEST_F(ChromiumPrintTest, LeaveBehindWithoutGridImageHasNoTwoHalfEmptySheetsInARow) {
    struct Variant {
        const char* name;
        ReportView view;
        int pages;
    };
    auto longest = korvessa::testing::longest_copy_report_view();
    longest.has_your_grid = false;
    longest.has_leader_grid = false;
    longest.map_missing_note =
        "The map image could not be included in this report, but the figures come from "
        "all 39 spots of the scan: you came up at 20 of them, 7 in the top three.";
    auto at_limit = longest;
    at_limit.fix_cards.resize(3, at_limit.fix_cards.front());
    for (auto& card : at_limit.fix_cards) {
        card.title = korvessa::testing::copy_of_length(50);
        card.body = korvessa::testing::copy_of_length(130);
        card.effect = korvessa::testing::copy_of_length(130);
    }
    const Variant variants[] = {
        {"leave-behind-no-grid", build_report_view(korvessa::testing::scanned_report_input(false)), 2},
        {"leave-behind-no-grid-shared-limit", at_limit, 3},
        {"leave-behind-no-grid-copy", build_report_view(korvessa::testing::scanned_report_input(true)), 4},
        {"leave-behind-no-grid-longest", longest, 4},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.name);
        const auto& view = variant.view;
        ASSERT_FALSE(view.has_your_grid);
        const auto pdf = out_dir / (std::string(variant.name) + ".pdf");
        auto printed = print(view, RenderMode::leave_behind, pdf);
        ASSERT_TRUE(printed) << printed.error().message;
        const int pages = korvessa::testing::pdf_page_count(pdf);
        EXPECT_EQ(pages, variant.pages);
        std::vector<int> blank;
        for (int page = 1; page <= pages; ++page) {
            korvessa::testing::keep_page_png(pdf, build_dir() / "artifacts",
                                             std::string(variant.name) + "-page" + std::to_string(page), page,
                                             60);
            blank.push_back(largest_blank_band_percent(
                korvessa::testing::read_page_image(pdf, page, 40, out_dir / "pixels")));
        }
        std::string bands;
        for (int b : blank) bands += std::to_string(b) + "% ";
        for (int i = 0; i + 1 < pages; ++i)
            EXPECT_FALSE(blank[i] >= 33 && blank[i + 1] >= 33)
                << "pages " << i + 1 << " and " << i + 2
                << " both leave a third empty; blank bands: " << bands;
        // Headings print in capitals: compared in lower case.
        const auto sheet2 = util::ascii_lower(pdf_text(pdf, 2, 2));
        EXPECT_EQ(sheet2.find("dot"), std::string::npos) << sheet2;
        EXPECT_NE(sheet2.find("who you're competing against"), std::string::npos) << sheet2;
        const int fixes_page = view.fixes_share_map_sheet() ? 2 : 3;
        const auto fixes = util::ascii_lower(pdf_text(pdf, fixes_page, fixes_page));
        for (const std::string& part :
             {util::ascii_lower(view.fix_cards_heading), std::string("want this fixed?")})
            EXPECT_NE(fixes.find(part), std::string::npos) << part << " in: " << fixes;
    }
}

// Names from a scan are stored with the result page's character references.
// Loaded for a report they read as written on screen (HTML escaped once) and
// on paper (the PDF's text), in both documents.
TEST_F(ChromiumPrintTest, ScannedNamesReadAsWrittenInHtmlAndPdf) {
    const std::string name = "Joe's \"Best\" Smith & Sons <Plumbing>";
    const std::string stored_name = "Joe&#39;s &quot;Best&quot; Smith &amp; Sons &lt;Plumbing&gt;";
    const std::string rival = "Tom & Jerry's <Rooter>";
    const std::string stored_rival = "Tom &amp; Jerry&#39;s &lt;Rooter&gt;";

    auto db = db::testing::fresh_db();
    db::testing::TempDir data;
    ASSERT_TRUE(db::insert_project(*db, db::testing::make_project("p1")));
    ASSERT_TRUE(
        db::insert_scan(*db, db::testing::make_scan("s1", "p1", "plumber", models::ScanStatus::completed,
                                                    "2025-09-17T09:00:00Z", "2025-09-17T10:00:00Z")));
    auto rec = db::create_report(*db, "p1", "s1", "ChIJ1", stored_name, models::ReportKind::prospect);
    ASSERT_TRUE(rec);
    auto sections = korvessa::testing::scanned_report_input(false).sections;
    sections.map_visibility.competitor_table.front().name = stored_rival;
    sections.map_visibility.grid_asset.reset();
    ASSERT_TRUE(db::start_report_collection(*db, rec->id).value());
    ASSERT_TRUE(db::complete_report(*db, rec->id, serialize_report_data(sections).value(),
                                    models::serialize_report_score(score_report(sections)), 2)
                    .value());
    const auto report = db::get_report(*db, rec->id).value().value();
    auto input = load_report_render_input(*db, data.path(), report);
    ASSERT_TRUE(input) << input.error().message;
    EXPECT_EQ(db::get_report(*db, rec->id).value().value().business_name, stored_name);  // stored as it was

    for (auto mode : {RenderMode::full, RenderMode::leave_behind}) {
        const bool full = mode == RenderMode::full;
        SCOPED_TRACE(full ? "full" : "leave-behind");
        const auto view = build_report_view(*input);
        const auto html = render_view_html(view, mode);
        ASSERT_TRUE(html);
        EXPECT_NE(html->find("Joe&#39;s &#34;Best&#34; Smith &#38; Sons &#60;Plumbing&#62;"),
                  std::string::npos);
        EXPECT_NE(html->find("Tom &#38; Jerry&#39;s &#60;Rooter&#62;"), std::string::npos);
        for (const char* twice : {"&amp;", "&#38;amp;", "&#38;#39;", "&#38;quot;", "&#38;lt;"})
            EXPECT_EQ(html->find(twice), std::string::npos) << twice;

        const auto pdf = out_dir / (full ? "names-full.pdf" : "names-leave-behind.pdf");
        auto printed = print(view, mode, pdf);
        ASSERT_TRUE(printed) << printed.error().message;
        const auto text = pdf_text(pdf, 1, korvessa::testing::pdf_page_count(pdf));
        EXPECT_NE(text.find(name), std::string::npos) << text.substr(0, 600);
        EXPECT_NE(text.find(rival), std::string::npos);
        EXPECT_EQ(text.find("&amp"), std::string::npos);
        EXPECT_EQ(text.find("&#"), std::string::npos);
        korvessa::testing::keep_first_page_png(pdf, build_dir() / "artifacts",
                                               full ? "names-full-page1" : "names-leave-behind-page1");
    }
}

// A phone number with its extension is never split over two lines: in the
// leave-behind's contact lines (sheets 1 and 3), its closing card and the full
// report's closing section and footer. The probe lets each number wrap again
// to show that the line would have split it.
TEST_F(ChromiumLayoutTest, ContactPhonesNeverSplit) {
    auto view = korvessa::testing::longest_copy_report_view();
    view.contact_name = "Brightline Local Marketing Agency of the Greater Portland Area";
    view.contact_phone = "+1 (503) 555-0199 ext. 1234";
    const char* script = R"(async () => {
        await document.fonts.ready;
        const phones = [...document.querySelectorAll('.phone')];
        const lines = (e) => e.getClientRects().length;
        const kept = phones.map(lines);
        const loose = phones.map((e) => { e.style.whiteSpace = 'normal'; const n = lines(e); e.style.whiteSpace = ''; return n; });
        return {kept, loose};
    })";
    for (auto mode : {RenderMode::full, RenderMode::leave_behind}) {
        SCOPED_TRACE(mode == RenderMode::full ? "full" : "leave-behind");
        const auto layout = evaluate(*render_view_html(view, mode), script);
        ASSERT_TRUE(layout.is_object()) << layout.dump();
        const auto& kept = layout.at("kept");
        EXPECT_EQ(kept.size(), mode == RenderMode::full ? 2u : 3u) << layout.dump();
        for (const auto& n : kept) EXPECT_EQ(n, 1) << layout.dump();
        if (mode == RenderMode::leave_behind)
            EXPECT_GT(layout.at("loose").at(0).get<int>(), 1)
                << "the probe proves nothing: " << layout.dump();
    }
}

}  // namespace
}  // namespace korvessa::reports
