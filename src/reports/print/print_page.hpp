#pragma once
// The offline print page: a report document written as a temporary file into
// the print browser's profile folder and loaded through its file URL into a
// fresh page whose network is switched off, so the page shows only what the
// document embeds.
//
// Blocking (the DevTools client blocks): run on a blocking worker.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "reports/print/print_gate.hpp"
#include "reports/render/render.hpp"
#include "scanner/browser/cdp_connection.hpp"

namespace korvessa::reports {

// One page of the print browser, as printing and measuring need it.
class PrintTab {
   public:
    virtual ~PrintTab() = default;
    // One DevTools command to this page; its "result" object.
    virtual scanner::browser::CdpResult<nlohmann::json> send(std::string_view method,
                                                             nlohmann::json params) = 0;
    // Page.navigate and the wait until the load has finished.
    virtual scanner::browser::CdpResult<void> navigate(const std::string& url) = 0;
    // Page.close and the wait for its answer.
    virtual scanner::browser::CdpResult<void> close() = 0;
};

// The print browser; the real one drives a launched Chromium.
class PrintBrowser {
   public:
    virtual ~PrintBrowser() = default;
    virtual scanner::browser::CdpResult<std::unique_ptr<PrintTab>> open_tab(const std::string& url) = 0;
};

std::unique_ptr<PrintBrowser> make_print_browser(std::shared_ptr<scanner::browser::CdpConnection> connection);

// "file://" + the path with backslashes as slashes and every byte outside
// A-Z a-z 0-9 - . / : _ ~ percent-encoded ("file:///" before a drive letter).
std::string file_url(const std::filesystem::path& path);

// "tmp-print-{uuid}.html".
std::string temp_page_name();

struct OpenedPrintPage {
    std::unique_ptr<PrintTab> tab;
    std::filesystem::path file;
};

// Creates `folder`, writes the HTML to a new temporary page file, opens a
// page, switches its network off and loads the file. Errors: Io for the
// folder or file, ChromePrint for the browser; on failure nothing is left
// open and the file (once written) is deleted. The caller closes the page
// and deletes the file. The file is written only while `gate` is open.
RenderResult<OpenedPrintPage> open_print_page(PrintBrowser& browser, const std::filesystem::path& folder,
                                              std::string_view html,
                                              PrintGate& gate = PrintGate::never_closed());

// Page.close (answer ignored), then the file deleted (result ignored).
void close_print_page(OpenedPrintPage& page);

RenderError chrome_print_error(const scanner::browser::CdpError& e);

}  // namespace korvessa::reports
