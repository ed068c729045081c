#include "app/runtime.hpp"

namespace korvessa::app {

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : async_threads_(async_threads == 0 ? 1 : async_threads), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {}

Runtime::~Runtime() {
    stop();
    while (!kept_.empty()) kept_.pop_back();
}

void Runtime::start() {
    if (!threads_.empty()) return;
    work_.emplace(io_.get_executor());
    for (unsigned i = 0; i < async_threads_; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace korvessa::app
