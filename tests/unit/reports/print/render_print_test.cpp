// Sheet measurement, PDF printing and the offline print page against a
// scripted print browser; the pure rules (shape, tolerances, page count,
// file URLs, refusal texts) by tables.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "reports/print/print_measure.hpp"
#include "reports/print/print_page.hpp"
#include "reports/print/print_pdf.hpp"
#include "support/checked_path.hpp"

namespace korvessa::reports {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using scanner::browser::CdpError;
using scanner::browser::CdpResult;

// Records every command; answers Runtime.evaluate and Page.printToPDF from queues.
struct Script {
    // Both fakes append to this one list, so it holds the order across every tab opened in a test.
    // Besides real CDP method names it holds the plain entries "open", "navigate" and "close".
    std::vector<std::string> calls;
    // FakeTab pops the front value for each Runtime.evaluate. A test has to queue a value for
    // every pass it expects, because front() on an empty deque is undefined behaviour.
    std::deque<Json> measures;  // one value per measuring pass
    // Holds one page object, ended by the newline, and one page tree entry, so count_pdf_pages
    // gives 1 whatever number of sheets the HTML has.
    std::string pdf = "%PDF-1.4 /Type /Page\n/Type /Pages";
    std::vector<fs::path> seen_files;
    bool fail_print = false;
};

// Keeps a reference to the Script, which therefore has to outlive the tab. Command parameters are
// dropped, so tests can check which commands were sent and in what order, but not their arguments.
class FakeTab final : public PrintTab {
   public:
    explicit FakeTab(Script& s) : s_(s) {}
    CdpResult<Json> send(std::string_view method, Json) override {
        // Recorded before any answer is chosen, so a command that then fails still shows up in
        // calls.
        s_.calls.emplace_back(method);
        if (method == "Runtime.evaluate") {
            Json value = s_.measures.front();
            s_.measures.pop_front();
            // A by-value Runtime.evaluate reply puts the data under result.value, so the queued
            // array is wrapped the same way for the code that unpacks it.
            return scanner::browser::json_result({{"result", {{"type", "object"}, {"value", value}}}});
        }
        if (method == "Page.printToPDF") {
            if (s_.fail_print) return CdpError{scanner::browser::CdpErrorKind::timeout, "Request timed out."};
            // CDP returns the PDF as base64 text in "data", which is why the raw bytes go through
            // encode first.
            return scanner::browser::json_result({{"data", encode(s_.pdf)}});
        }
        // Any other command, such as Network.enable, succeeds with an empty object.
        return scanner::browser::json_result(Json::object());
    }
    CdpResult<void> navigate(const std::string& url) override {
        s_.calls.push_back("navigate");
        s_.seen_files.emplace_back(url.substr(7));
        return {};
    }
    CdpResult<void> close() override {
        s_.calls.push_back("close");
        return {};
    }
    // Standard base64 with padding. Three bytes form a 24-bit number that is cut into four 6-bit
    // indexes into the alphabet, so "Man" gives "TWFu".
    static std::string encode(const std::string& bytes) {
        static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
        // bytes.
        for (; i + 2 < bytes.size(); i += 3) {
            // Without the unsigned char casts, a byte of 0x80 or more could sign-extend where char
            // is signed and overwrite the bits of its neighbours.
            unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                         (unsigned char)bytes[i + 2];
            for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
        }
        // One or two bytes can remain. One gives two characters and "==", as "M" gives "TQ=="; two
        // give three characters and a single "=".
        if (i < bytes.size()) {
            unsigned n =
                (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
            out += abc[(n >> 18) & 63];
            out += abc[(n >> 12) & 63];
            out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

   private:
    Script& s_;
};

class FakeBrowser final : public PrintBrowser {
   public:
    explicit FakeBrowser(Script& s) : s_(s) {}
    // Each call hands the caller a new tab over the same Script, so two measuring passes draw from
    // one queue and log into one list.
    CdpResult<std::unique_ptr<PrintTab>> open_tab(const std::string&) override {
        s_.calls.push_back("open");
        return std::unique_ptr<PrintTab>(std::make_unique<FakeTab>(s_));
    }

   private:
    Script& s_;
};

// Builds one measurement row as the page would report it. By default the width fits exactly and
// the visible height is 1000, so sheet(2, 1100) is 100px too tall and nothing else.
Json sheet(int n, int scroll, int client = 1000, int sw = 800, int cw = 800) {
    return {{"sheet", n}, {"scroll", scroll}, {"client", client}, {"sw", sw}, {"cw", cw}};
}

// Has three markers, so a scripted pass must report three rows or the marker check calls the
// measurement torn.
const std::string kThreeSheets =
    R"(<div data-sheet="1"></div><div data-sheet="2"></div><div data-sheet="3"></div>)";

class PrintTest : public ::testing::Test {
   protected:
    // The process id and test name keep parallel runs apart. The folder is removed but not created
    // here, so a test that writes into it directly has to create it first.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("korvessa-print-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // rfind with position 0 can match at the start of the name and nowhere else. A missing folder
    // counts as having no temp pages, since directory_iterator would throw on it.
    bool folder_has_temp_pages() const {
        if (!fs::exists(dir)) return false;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("tmp-print-", 0) == 0) return true;
        return false;
    }
    fs::path dir;
    Script script;
    // Has to stay below script: members are initialised in declaration order and this one stores a
    // reference to it.
    FakeBrowser browser{script};
    std::vector<std::vector<std::uint8_t>> rerenders;
    // Logs which sheets were asked for and returns HTML with the same three markers. The trailing
    // comment lets a test tell the second rendering from the first.
    CompactRenderer rerender = [this](const std::vector<std::uint8_t>& compact) -> RenderResult<std::string> {
        rerenders.push_back(compact);
        return kThreeSheets + "<!-- compact -->";
    };
};

// An empty list and unknown extra keys are accepted. A null, a fraction, a negative, a missing key
// or a number too large for its field refuses the whole list with one shared text.
TEST(SheetMeasures, ShapeIsStrict) {
    EXPECT_TRUE(parse_sheet_measures(Json::array())->empty());
    auto good = parse_sheet_measures(
        Json::array({sheet(1, 1000),
                     {{"sheet", 2}, {"scroll", 1}, {"client", 1}, {"sw", 1}, {"cw", 1}, {"extra", "x"}}}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), 2u);
    // 256 is the first sheet number that no longer fits eight bits, and 4294967296 the first
    // height that no longer fits 32 bits.
    const Json bad[] = {
        Json::object(),
        Json::array({{{"sheet", nullptr}, {"scroll", 1}, {"client", 1}, {"sw", 1}, {"cw", 1}}}),
        Json::array({sheet(256, 1)}),
        Json::array({sheet(1, -1)}),
        Json::array({{{"sheet", 1}, {"scroll", 1.5}, {"client", 1}, {"sw", 1}, {"cw", 1}}}),
        Json::array({{{"sheet", 1}, {"scroll", 4294967296LL}, {"client", 1}, {"sw", 1}, {"cw", 1}}}),
        Json::array({{{"sheet", 1}, {"client", 1}, {"sw", 1}, {"cw", 1}}}),
    };
    for (const auto& value : bad) {
        auto r = parse_sheet_measures(value);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_EQ(r.error().display(),
                  "report chrome print params invalid: sheet measures: unexpected shape");
    }
}

TEST(SheetMeasures, TolerancesAndWarnings) {
    // Sheet 1 sits on both tolerances, 2px in height and 8px in width, and passes. Sheet 2 is one
    // pixel beyond each. Sheet 3 is too tall but fits in width.
    std::vector<SheetMeasure> m{
        {1, 1002, 1000, 808, 800}, {2, 1003, 1000, 809, 800}, {3, 2000, 1000, 800, 800}};
    EXPECT_EQ(compact_sheet_numbers(m, kVerticalTolerancePx), (std::vector<std::uint8_t>{2, 3}));
    const auto w = sheet_warnings(m);
    ASSERT_EQ(w.size(), 3u);
    // The reported overrun is what is left after the tolerance: 1003 - 1000 - 2 = 1, and for sheet
    // 3 2000 - 1000 - 2 = 998. Height warnings come before width warnings, which carry 0 as their
    // overrun.
    EXPECT_EQ(w[0], (SheetWarning{"Sheet 2 runs 1px past the page; shorten its text.", 1, 2}));
    EXPECT_EQ(w[1].over_px, 998u);
    EXPECT_EQ(
        w[2],
        (SheetWarning{"Sheet 2 content runs past the right edge; shorten the longest word or link.", 0, 2}));
    auto torn = check_sheet_markers(kThreeSheets + "<div data-sheet=\"4\">", 3);
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error().display(),
              "report chrome print params invalid: torn sheet measurement: the HTML has 4 "
              "data-sheet marker(s) but the page reported 3");
}

TEST_F(PrintTest, RefusalTextsNameTheDestination) {
    const SheetWarning w{"", 49, 1};
    const auto target = (dir / "r.pdf").string();
    EXPECT_EQ(sheet_overflow_error(w, target, RefusalForm::pdf),
              "Sheet 1 runs 49px past the page, clipping the contact block at the bottom of the sheet, so no "
              "new PDF "
              "was written to " +
                  target + ". Shorten that sheet's copy with report_set_section and render again.");
    // The wording depends on whether the destination exists on disk, so the file is created after
    // the first text has been checked.
    fs::create_directories(dir);
    std::ofstream(target) << "old";
    EXPECT_NE(
        sheet_overflow_error(w, target, RefusalForm::pdf)
            .find(target +
                  ". A file already exists there from an earlier export; it was left untouched. Shorten"),
        std::string::npos);
    EXPECT_EQ(sheet_overflow_error(w, "/x.html", RefusalForm::html),
              "Sheet 1 runs 49px past the page, clipping the contact block at the bottom of the sheet. The "
              "HTML file "
              "was still written to /x.html, but treat it as a draft. Shorten that sheet's copy with "
              "report_set_section and render again.");
}

TEST(PdfPages, CountsPageObjectsOnly) {
    // The character after "/Type /Page" decides. A delimiter or white space counts, while a
    // letter, a digit or the end of the data does not.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 0},
        {"/Type /Page", 0},      // nothing after it
        {"/Type /Pages >>", 0},  // the page tree
        {"/Type /Page>>/Type /Page\n/Type /Page/X", 3},
        {"/Type /Page1 /Type /Page ", 1},
    };
    for (const auto& [pdf, n] : cases) EXPECT_EQ(count_pdf_pages(pdf), n) << pdf;
}

TEST(PrintPage, FileUrlEncodesBytes) {
    // Escaping works on UTF-8 bytes, so the one letter é becomes two escapes, while slashes stay
    // as separators.
    EXPECT_EQ(file_url("/tmp/a b/é.html"), "file:///tmp/a%20b/%C3%A9.html");
    EXPECT_EQ(file_url("C:\\Users\\A B\\p.html"), "file:///C:/Users/A%20B/p.html");
    EXPECT_EQ(temp_page_name().size(), std::string("tmp-print-.html").size() + 36);
}

// The exact order matters: network conditions set after navigate would come too late for the
// page's first requests. The target folder does not exist beforehand, so open_print_page has to
// create it.
TEST_F(PrintTest, OpenPrintPageGoesOfflineBeforeLoading) {
    auto page = open_print_page(browser, dir / "new folder", "<p>hi</p>");
    ASSERT_TRUE(page);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"open", "Network.enable",
                                                      "Network.emulateNetworkConditions", "navigate"}));
    EXPECT_TRUE(fs::exists(page->file));
    close_print_page(*page);
    EXPECT_FALSE(fs::exists(page->file));
}

// The first pass finds sheets 2 and 3 too tall and they are rendered compact. Sheet 3 is still
// long in the second pass, which gives a warning of 1030 - 1000 - 2 = 28px and no third pass.
TEST_F(PrintTest, LongSheetsAreRenderedCompactOnce) {
    script.measures = {Json::array({sheet(1, 1000), sheet(2, 1100), sheet(3, 1200)}),
                       Json::array({sheet(1, 1000), sheet(2, 1000), sheet(3, 1030)})};
    auto measured = measure_report_sheets(browser, dir, kThreeSheets, rerender);
    ASSERT_TRUE(measured) << measured.error().message;
    EXPECT_EQ(rerenders, (std::vector<std::vector<std::uint8_t>>{{2, 3}}));
    EXPECT_EQ(measured->compacted, (std::vector<std::uint8_t>{2, 3}));
    EXPECT_EQ(measured->html, kThreeSheets + "<!-- compact -->");
    ASSERT_EQ(measured->warnings.size(), 1u);
    EXPECT_EQ(measured->warnings[0].over_px, 28u);
    EXPECT_FALSE(folder_has_temp_pages());
}

// The first pass is valid, but its result is not used as a fallback when the second one is torn.
// Both tabs must still be closed and both temp pages removed.
TEST_F(PrintTest, SecondPassFailureFailsTheCall) {
    script.measures = {Json::array({sheet(1, 1100), sheet(2, 1000), sheet(3, 1000)}),
                       Json::array({sheet(1, 1000), sheet(2, 1000)})};
    auto measured = measure_report_sheets(browser, dir, kThreeSheets, rerender);
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error().message,
              "report sheet measurement failed: report chrome print params invalid: torn sheet measurement: "
              "the HTML "
              "has 3 data-sheet marker(s) but the page reported 2");
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "close"), 2);
    EXPECT_FALSE(folder_has_temp_pages());
}

TEST_F(PrintTest, LeaveBehindPrintsUpTo48PxAndRefusesFrom49) {
    const auto dest = dir / "out" / "r.pdf";
    fs::create_directories(dest.parent_path());
    std::ofstream(dest) << "earlier export";
    // 1051 - 1000 - 2 = 49px, the first refused overrun. Both passes report the same heights, so
    // the compact rendering does not help.
    script.measures = {Json::array({sheet(1, 1051), sheet(2, 1000), sheet(3, 1000)}),
                       Json::array({sheet(1, 1051), sheet(2, 1000), sheet(3, 1000)})};
    const auto checked = korvessa::testing::checked_test_destination(dest);
    auto refused = print_report_pdf(browser, dir, PdfPrintJob{true, kThreeSheets, checked}, rerender);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("Sheet 1 runs 49px past the page", 0), 0u);
    // The refusal has to come before printing, so the earlier export is left as it was.
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "Page.printToPDF"), 0);
    std::ifstream in(dest);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier export");

    // One pixel less leaves 48px, which prints with a warning. The refused call used up both
    // queued values, so the queue is filled again.
    script.measures = {Json::array({sheet(1, 1050), sheet(2, 1000), sheet(3, 1000)}),
                       Json::array({sheet(1, 1050), sheet(2, 1000), sheet(3, 1000)})};
    auto printed = print_report_pdf(browser, dir, PdfPrintJob{true, kThreeSheets, checked}, rerender);
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(printed->path, fs::canonical(dest).string());
    EXPECT_EQ(printed->pages, 1u);
    EXPECT_EQ(printed->compacted, (std::vector<std::uint8_t>{1}));
    ASSERT_EQ(printed->warnings.size(), 1u);
    EXPECT_EQ(printed->warnings[0].over_px, 48u);
    EXPECT_TRUE(printed->overflow_checked);
    EXPECT_FALSE(folder_has_temp_pages());
}

TEST_F(PrintTest, FailedPrintLeavesDestinationAlone) {
    script.fail_print = true;
    const auto dest = dir / "r.pdf";
    fs::create_directories(dir);
    // No measurement is queued, so a job with the flag set to false must print without sending
    // Runtime.evaluate.
    auto r = print_report_pdf(browser, dir,
                              PdfPrintJob{false, "<p>x</p>", korvessa::testing::checked_test_destination(dest)},
                              rerender);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "report PDF print failed: report chrome print error: Request timed out.");
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(folder_has_temp_pages());
    EXPECT_EQ(script.calls.back(), "close");
}

}  // namespace
}  // namespace korvessa::reports
