/*
 * Sends each diagnostic line to a replaceable sink or, while that is empty, to standard error,
 * holding one mutex for both writing and swapping.
 */
#include "scanner/browser/diag.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace korvessa::scanner::browser {
namespace {

std::mutex& sink_mutex() {
    static std::mutex mu;
    return mu;
}

LineSink& current_sink() {
    static LineSink sink;  // GUARDED_BY(sink_mutex())
    return sink;
}

}  // namespace

void diag_line(std::string_view line) {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) {
        // Runs with the lock held, so a sink must not call diag_line or set_diag_sink.
        current_sink()(line);
        return;
    }
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

LineSink set_diag_sink(LineSink sink) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(current_sink(), std::move(sink));
}

}  // namespace korvessa::scanner::browser
