#pragma once
// The scheduler's diagnostic lines: standard error, and logger records at
// the levels its readers expect ("[Scheduler] ..." prefixes are part of the
// text).
#include <string_view>

namespace korvessa::scheduler::diag {

void print(std::string_view line);  // standard error, one whole line
void debug(std::string_view line);  // logger, shown only with debug logging
void info(std::string_view line);
void warn(std::string_view line);
void error(std::string_view line);

}  // namespace korvessa::scheduler::diag
