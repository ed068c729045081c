#pragma once
// Ending a launched browser in bounded steps: ask it to close, wait for the
// process, kill it (with its helpers) if it is still there, then stop the
// connection's I/O thread. Each step prints one "[BrowserLifecycle]" line.
//
// Thread-safety: one owner shuts its browser down once; blocking, at most
// close + wait limits plus the time a kill takes.
#include <string_view>

#include "scanner/browser/launch.hpp"

namespace korvessa::scanner::browser {

struct ShutdownTimings {
    Millis close{8'000};
    Millis wait{8'000};
};

// Never fails; the BrowserManager is finished afterwards.
void shutdown_browser(BrowserManager&& browser, std::string_view label, const ShutdownTimings& timings = {});

}  // namespace korvessa::scanner::browser
