/*
 * Shows a report document in a print browser tab that has no network. open_print_page writes the
 * HTML to a temporary file, opens a blank tab, takes it offline and only then loads the file;
 * close_print_page undoes both the tab and the file. The two Chromium classes forward the PrintTab
 * and PrintBrowser calls to the scanner's DevTools page and connection.
 */
#include "reports/print/print_page.hpp"

#include <fstream>
#include <system_error>

#include "scanner/browser/page.hpp"
#include "util/uuid.hpp"

namespace korvessa::reports {
namespace browser = scanner::browser;

namespace {

class ChromiumTab final : public PrintTab {
   public:
    explicit ChromiumTab(std::unique_ptr<browser::Page> page) : page_(std::move(page)) {}
    browser::CdpResult<nlohmann::json> send(std::string_view method, nlohmann::json params) override {
        return page_->send(method, std::move(params));
    }
    browser::CdpResult<void> navigate(const std::string& url) override { return page_->navigate(url); }
    browser::CdpResult<void> close() override { return page_->close(); }

   private:
    std::unique_ptr<browser::Page> page_;
};

// Shares ownership of the connection, so it stays alive at least as long as this object.
class ChromiumPrintBrowser final : public PrintBrowser {
   public:
    explicit ChromiumPrintBrowser(std::shared_ptr<browser::CdpConnection> connection)
        : connection_(std::move(connection)) {}
    browser::CdpResult<std::unique_ptr<PrintTab>> open_tab(const std::string& url) override {
        // One page at a time: a tab of the existing window spares a window start.
        auto page = browser::open_page(connection_, url, {}, false);
        if (!page) return page.error();
        return std::unique_ptr<PrintTab>(std::make_unique<ChromiumTab>(std::move(*page)));
    }

   private:
    std::shared_ptr<browser::CdpConnection> connection_;
};

}  // namespace

std::unique_ptr<PrintBrowser> make_print_browser(std::shared_ptr<browser::CdpConnection> connection) {
    return std::make_unique<ChromiumPrintBrowser>(std::move(connection));
}

std::string file_url(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char ch : path.string()) {
        // Unsigned, because a byte above 127 could be negative as a plain char and index outside
        // kHex. Byte 0xC3 gives %C3.
        const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return (encoded.rfind('/', 0) == 0 ? "file://" : "file:///") + encoded;
}

std::string temp_page_name() { return "tmp-print-" + util::new_uuid_v4() + ".html"; }

RenderError chrome_print_error(const browser::CdpError& e) {
    return RenderError{RenderError::Kind::ChromePrint, e.message};
}

namespace {

RenderResult<std::filesystem::path> write_temp_page(const std::filesystem::path& folder, std::string_view html) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return RenderError{RenderError::Kind::Io, ec.message()};
    auto file = folder / temp_page_name();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(html.data(), static_cast<std::streamsize>(html.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
    // after it. A file that could not be opened ends in the same branch.
    out.close();
    if (!out) {
        // The error is taken before the removal of the partial file, which may itself change
        // errno.
        const std::error_code err(errno != 0 ? errno : EIO, std::generic_category());
        std::filesystem::remove(file, ec);
        return RenderError{RenderError::Kind::Io, err.message()};
    }
    return file;
}

}  // namespace

RenderResult<OpenedPrintPage> open_print_page(PrintBrowser& browser, const std::filesystem::path& folder,
                                              std::string_view html, PrintGate& gate) {
    // The folder may already be gone with an abandoned pass: never made again.
    RenderResult<std::filesystem::path> written = RenderError{RenderError::Kind::Io, "the print pass has ended"};
    // written starts out as an error and is replaced only if the gate runs the action, so a closed
    // gate ends the call here with no folder or file made.
    gate.run([&] { written = write_temp_page(folder, html); });
    if (!written) return written.error();
    const auto file = *written;
    std::error_code ec;
    // Starting blank leaves time to cut the network before any of the report loads.
    auto tab = browser.open_tab("about:blank");
    if (!tab) {
        // No tab exists yet, so only the file needs removing; later failures go through fail,
        // which closes the tab as well.
        std::filesystem::remove(file, ec);
        return chrome_print_error(tab.error());
    }
    OpenedPrintPage page{std::move(*tab), file};
    auto fail = [&](const browser::CdpError& e) -> RenderResult<OpenedPrintPage> {
        close_print_page(page);
        return chrome_print_error(e);
    };
    if (auto r = page.tab->send("Network.enable", nlohmann::json::object()); !r) return fail(r.error());
    // Offline blocks the requests; latency 0 and throughput -1 add no throttling.
    nlohmann::json offline = {
        {"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}};
    if (auto r = page.tab->send("Network.emulateNetworkConditions", std::move(offline)); !r)
        return fail(r.error());
    if (auto r = page.tab->navigate(file_url(file)); !r) return fail(r.error());
    return page;
}

// Also works on a page already closed: the reset tab is skipped, and removing a file that is gone
// is no error. The tab goes first so that it no longer shows the file being deleted.
void close_print_page(OpenedPrintPage& page) {
    if (page.tab) {
        (void)page.tab->close();
        page.tab.reset();
    }
    std::error_code ec;
    if (!page.file.empty()) std::filesystem::remove(page.file, ec);
}

}  // namespace korvessa::reports
