/*
 * Keeps a closed flag and a count of running actions under one mutex. Whichever of close() and
 * leave() first finds the gate closed with a count of zero wakes the waiters of quiet().
 */
#include "reports/print/print_gate.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace korvessa::reports {

std::optional<PrintGate::Entry> PrintGate::enter() {
    std::lock_guard lock(mu_);
    // Check and count share one lock, so close() cannot fall between them.
    if (closed_) return std::nullopt;
    ++active_;
    return std::optional<Entry>(std::in_place, this);
}

bool PrintGate::run(const std::function<void()>& action) {
    auto entry = enter();
    if (!entry) return false;
    action();
    return true;
}

bool PrintGate::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

void PrintGate::leave() {
    std::vector<std::shared_ptr<Waiter>> wake;
    {
        std::lock_guard lock(mu_);
        if (--active_ == 0 && closed_) wake.swap(quiet_);
    }
    // Waiters are woken after the lock is released, so code they trigger can take it.
    for (auto& w : wake) w->set(true);
}

void PrintGate::close() {
    std::vector<std::shared_ptr<Waiter>> wake;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (active_ == 0) wake.swap(quiet_);
    }
    for (auto& w : wake) w->set(true);
}

boost::asio::awaitable<void> PrintGate::quiet() {
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mu_);
        // Checked under the same lock as the push, so no wake-up is missed.
        if (closed_ && active_ == 0) co_return;
        quiet_.push_back(waiter);
    }
    (void)co_await waiter->async_wait(boost::asio::use_awaitable);
}

PrintGate& PrintGate::never_closed() {
    static PrintGate gate;
    return gate;
}

}  // namespace korvessa::reports
