#pragma once
// Diagnostic lines of the browser layer. They go to standard error, one line
// per call; tests swap the sink to read them.
//
// Thread-safety: diag_line may be called from any thread; lines never
// interleave. Swapping the sink is meant for tests and is also locked.
#include <functional>
#include <string>
#include <string_view>

namespace korvessa::scanner::browser {

using LineSink = std::function<void(std::string_view line)>;

// Writes `line` and a line feed to the current sink (standard error by default).
void diag_line(std::string_view line);

// Replaces the sink and returns the previous one. An empty sink restores
// standard error.
LineSink set_diag_sink(LineSink sink);

}  // namespace korvessa::scanner::browser
