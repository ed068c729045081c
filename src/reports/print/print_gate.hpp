#pragma once
// PrintGate: whether the work of a print-browser pass (or of its printing
// step) is still wanted. A time limit closes the gate; from then on no new
// action of the pass begins, and the limit waits for an action already under
// way to end before it reports the time-out or releases the print lock. So
// nothing of a timed-out pass happens after the export has said so, and no
// clean-up of it can reach the next pass's browser.
//
// Thread-safety: every member may be called from any thread; quiet() may be
// awaited by several callers.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "scanner/engine/async.hpp"

namespace korvessa::reports {

class PrintGate {
   public:
    // One action under way; the gate counts it until this goes.
    class Entry {
       public:
        explicit Entry(PrintGate* gate) : gate_(gate) {}
        Entry(Entry&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry() {
            if (gate_ != nullptr) gate_->leave();
        }

       private:
        PrintGate* gate_;
    };

    PrintGate() = default;
    PrintGate(const PrintGate&) = delete;
    PrintGate& operator=(const PrintGate&) = delete;

    // An action may begin: its entry, or nothing once the gate is closed.
    [[nodiscard]] std::optional<Entry> enter();
    // Runs `action` unless the gate is closed; true when it ran.
    bool run(const std::function<void()>& action);
    [[nodiscard]] bool closed() const;

    // No action begins any more.
    void close();
    // Completes once the gate is closed and no action is under way.
    boost::asio::awaitable<void> quiet();

    // A gate nobody closes, for work outside a pass.
    static PrintGate& never_closed();

   private:
    void leave();

    using Waiter = scanner::engine::OneShot<bool>;
    mutable std::mutex mu_;
    bool closed_ = false;                         // GUARDED_BY(mu_)
    int active_ = 0;                              // GUARDED_BY(mu_)
    std::vector<std::shared_ptr<Waiter>> quiet_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::reports
