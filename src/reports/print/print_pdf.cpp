/*
 * Turns rendered report HTML into a PDF file and an outcome record. A leave-behind job is first
 * measured, which may replace its HTML with a compacted version or refuse the export; other jobs
 * go straight to the page. The page is then loaded, printed and closed, and the bytes are written
 * through the gate. Path and page count are filled in last, from the written file and the bytes in
 * memory.
 */
#include "reports/print/print_pdf.hpp"

#include <cctype>
#include <system_error>

#include "util/base64.hpp"
#include "util/file_write.hpp"

namespace korvessa::reports {
namespace {

// The reply is checked in stages, so a failed call, a missing or non-string data field and bad
// base64 each give their own error text.
RenderResult<std::string> print_to_pdf(PrintTab& tab) {
    auto reply = tab.send("Page.printToPDF", {{"printBackground", true}, {"preferCSSPageSize", true}});
    if (!reply) return chrome_print_error(reply.error());
    auto data = reply->find("data");
    if (data == reply->end() || !data->is_string())
        return RenderError{RenderError::Kind::ChromePrint, "Page.printToPDF answered without data"};
    auto bytes = util::decode_base64_strict(data->get_ref<const std::string&>());
    if (!bytes)
        return RenderError{RenderError::Kind::ChromePrint,
                           "PDF data is not base64: " + bytes.error().message};
    return std::move(*bytes);
}

}  // namespace

std::uint64_t count_pdf_pages(std::string_view pdf) {
    constexpr std::string_view needle = "/Type /Page";
    std::uint64_t count = 0;
    // Shorter input cannot hold the needle plus the one character that must follow it.
    if (pdf.size() < needle.size() + 1) return 0;
    for (auto pos = pdf.find(needle); pos != std::string_view::npos && pos + needle.size() < pdf.size();
         pos = pdf.find(needle, pos + 1)) {
        // The next character tells a page from the page tree: "/Type /Page/Parent" counts, "/Type
        // /Pages" does not. The cast keeps bytes above 127 from reaching isalnum as negative
        // values.
        const auto next = static_cast<unsigned char>(pdf[pos + needle.size()]);
        if (!std::isalnum(next)) ++count;
    }
    return count;
}

Result<ExportOutcome> print_report_pdf(PrintBrowser& browser, const std::filesystem::path& folder,
                                       PdfPrintJob job, const CompactRenderer& rerender, PrintGate& gate) {
    ExportOutcome outcome;
    outcome.format = ExportFormat::pdf;
    outcome.overflow_checked = true;
    std::string html = std::move(job.html);
    if (job.leave_behind) {
        // The HTML is moved into the measurement, so the document to print must be taken back from
        // its result.
        auto measured = measure_report_sheets(browser, folder, std::move(html), rerender, gate);
        if (!measured) return measured.error();
        if (const auto* clip = first_clipping_warning(measured->warnings))
            return make_error(sheet_overflow_error(*clip, job.destination.path().string(), RefusalForm::pdf));
        html = std::move(measured->html);
        outcome.warnings = std::move(measured->warnings);
        outcome.compacted = std::move(measured->compacted);
    }
    auto page = open_print_page(browser, folder, html, gate);
    if (!page) return make_error("report PDF print failed: " + page.error().display());
    auto pdf = print_to_pdf(*page->tab);
    // Closed before the print result is examined, so a failed print also closes its page.
    close_print_page(*page);
    if (!pdf) return make_error("report PDF print failed: " + pdf.error().display());
    // Through a temporary file and a rename: a failed write keeps an earlier export whole.
    Result<void> written = ok();
    // The gate's answer is tested before the write result, because a refused action leaves written
    // at its initial ok.
    if (!gate.run([&] { written = util::write_file_replacing(job.destination.path(), *pdf); }))
        return make_error("report export timed out; no PDF was written");
    if (!written) return make_error("failed to write report PDF: " + written.error().message);
    std::error_code ec;
    // canonical needs an existing file, so it can only follow the write.
    const auto resolved = std::filesystem::canonical(job.destination.path(), ec);
    if (ec) return make_error("failed to resolve export destination: " + ec.message());
    outcome.path = util::path_text(resolved);
    // A count of zero leaves pages unset instead of reporting an empty document.
    if (const auto pages = count_pdf_pages(*pdf); pages > 0) outcome.pages = pages;
    return outcome;
}

Result<ExportOutcome> print_report_pdf(PrintBrowser& browser, const std::filesystem::path& folder,
                                       bool leave_behind, const ReportRenderInput& input,
                                       const ReportRenderOptions& options, std::string html,
                                       const util::CheckedPath& destination) {
    // Each call copies the options and changes only the compact sheets. The captures are
    // references, so the callback must not outlive this call.
    CompactRenderer rerender = [&](const std::vector<std::uint8_t>& compact) {
        ReportRenderOptions compacted = options;
        compacted.compact_sheets = compact;
        return render_report_html(input, compacted);
    };
    return print_report_pdf(browser, folder, PdfPrintJob{leave_behind, std::move(html), destination},
                            rerender);
}

}  // namespace korvessa::reports
