#include "scanner/browser/own_processes.hpp"
#include "scanner/browser/profiles.hpp"
#include "scanner/engine/engine.hpp"

namespace korvessa::scanner::engine {

BrowserCleanup browser_layer_cleanup() {
    BrowserCleanup cleanup;
    cleanup.sweep_stale_profiles = [] {
        browser::sweep_scanner_pool(std::nullopt);
        browser::sweep_print_pool(std::nullopt);
    };
    cleanup.kill_processes = [](const std::vector<std::string>& markers, const std::string& pool) {
        auto filter = browser::OwnProcessFilter::scan_browsers();
        filter.pool = pool == "print" ? browser::ProfilePool::print : browser::ProfilePool::scanner;
        filter.markers = markers;
        const auto killed = browser::kill_own_browser_processes(filter);
        return KillCount{killed.matched, killed.signalled};
    };
    return cleanup;
}

}  // namespace korvessa::scanner::engine
