/*
 * Starts and stops the runtime's threads. The threads of a set share one io_context, which the
 * work guard keeps running while it has nothing to do. Stopping joins them, and the destructor
 * does so before releasing kept objects.
 */
#include "app/runtime.hpp"

#include "app/logging.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace korvessa::app {

void ThreadSet::start() {
    if (!threads_.empty()) return;
    // After a stop, run() would return at once without this reset.
    io_.restart();
    work_.emplace(io_.get_executor());
    for (unsigned i = 0; i < threads_wanted_; ++i) {
        threads_.emplace_back([this] {
            // Failing to lower the priority leaves the thread at the normal one.
            if (niceness_ != 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness_) != 0)
                log_warn(std::string("[Runtime] worker thread keeps its priority: ") + std::strerror(errno));
            io_.run();
        });
    }
}

// Must not run on one of the set's own threads, which cannot join itself.
void ThreadSet::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : async_(async_threads, 0), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {}

Runtime::~Runtime() {
    // A vector's own destruction order is unspecified, so popping from the back fixes it.
    stop();
    while (!kept_.empty()) kept_.pop_back();
}

void Runtime::start() {
    async_.start();
    quick_.start();
    bulk_.start();
}

void Runtime::stop() {
    async_.stop();
    quick_.stop();
    bulk_.stop();
    blocking_.stop();
    blocking_.join();
}

}  // namespace korvessa::app
