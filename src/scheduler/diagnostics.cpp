/*
 * Passes lines to standard error or to the logger; print joins text and newline first so that one
 * fputs call writes both, and debug hands over the text as an argument, so braces in it stay
 * literal.
 */
#include "scheduler/diagnostics.hpp"

#include "app/logging.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>

namespace korvessa::scheduler::diag {

void print(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::fputs(whole.c_str(), stderr);
}

void debug(std::string_view line) { spdlog::debug("{}", line); }
void info(std::string_view line) { app::log_info(line); }
void warn(std::string_view line) { app::log_warn(line); }
void error(std::string_view line) { app::log_error(line); }

}  // namespace korvessa::scheduler::diag
