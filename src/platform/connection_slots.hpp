#pragma once
// The connections one listening port may hold, and the deadlines they live by.
//
// A port holds at most `capacity` connections, well below the process's file
// descriptor limit. A connection that has not shown a credential (a bearer
// token, a bridge token) is the first to go: when every slot is taken, a
// newcomer takes the slot of the oldest such connection that is not in the
// middle of a request. When there is none, what happens depends on the port:
// where a credential holds its slot for good (a browser page), the newcomer
// is refused; where connections are kept alive between requests that each
// show the credential (MCP), a call that only waits for room, or an answer
// its reader has stopped taking, is no work and goes first, the one that has
// done so the longest; then the connection idle the longest, so that idle
// agents cannot lock a new one out; then an answer still being taken, the
// one whose reader took some the longest ago. Only calls being worked on can
// fill the port.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace korvessa::platform {

class ConnectionSlots;

// One connection's hold on a slot; the slot is freed when it is destroyed.
class ConnectionSlot {
public:
    ~ConnectionSlot();
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    // The connection showed a credential: its slot is kept from now on.
    void authenticate();
    // Between reading a request and writing its answer the slot is kept too.
    void set_busy(bool busy);
    // What the connection does, once its request is read: worked on (kept),
    // waiting for room, or sending its answer (both given up for a newcomer
    // where credentials yield); idle as set_busy(false).
    enum class Phase { idle, working, waiting, sending };
    void set_phase(Phase phase);
    // While sending: its reader took some of the answer. One that took
    // nothing for the stall grace counts as stalled.
    void progressed();
    [[nodiscard]] bool authenticated() const;

private:
    friend class ConnectionSlots;
    struct Entry;
    ConnectionSlot(std::shared_ptr<ConnectionSlots> owner, std::list<Entry>::iterator entry);
    std::shared_ptr<ConnectionSlots> owner_;
    std::list<Entry>::iterator entry_;
};

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    enum class Credentialed {
        kept,         // a connection that showed a credential keeps its slot
        idle_yields,  // ... until it is the one idle the longest and a newcomer needs a slot
    };
    using Clock = std::chrono::steady_clock;
    // How long a sending connection's reader may take nothing before the
    // connection counts as stalled, and gives way before idle ones.
    static constexpr Clock::duration kStallGrace = std::chrono::seconds(1);

    explicit ConnectionSlots(std::size_t capacity, Credentialed credentialed = Credentialed::kept,
                             std::function<Clock::time_point()> now = Clock::now,
                             Clock::duration stall_grace = kStallGrace)
        : capacity_(capacity == 0 ? 1 : capacity),
          credentialed_(credentialed),
          now_(std::move(now)),
          stall_grace_(stall_grace) {}

    // A slot for a new connection, or null when every slot is kept. `drop`
    // ends the connection whose slot was taken; it is called without the
    // lock held, from the admitting thread, so it must hand the closing to
    // the connection's own strand.
    std::unique_ptr<ConnectionSlot> admit(std::function<void()> drop);

    [[nodiscard]] std::size_t held() const;

private:
    friend class ConnectionSlot;
    void release(std::list<ConnectionSlot::Entry>::iterator entry);

    const std::size_t capacity_;
    const Credentialed credentialed_;
    const std::function<Clock::time_point()> now_;
    const Clock::duration stall_grace_;
    mutable std::mutex mu_;
    std::list<ConnectionSlot::Entry> entries_;  // GUARDED_BY(mu_), oldest first
};

struct ConnectionSlot::Entry {
    std::function<void()> drop;
    bool authenticated = false;
    ConnectionSlot::Phase phase = ConnectionSlot::Phase::idle;
    // When it began its phase; while sending, when its reader last took some.
    ConnectionSlots::Clock::time_point phase_since{};
    bool dropped = false;  // its slot was taken; the entry goes with the ConnectionSlot
    ConnectionSlots::Clock::time_point idle_since{};  // admission, or the end of its last request
};

// Raises the soft limit on open files to the hard limit (at most `wanted`),
// so that the ports' connection caps, not the descriptor limit, bound what
// a flood of connections can take. Returns the soft limit now in force.
std::size_t raise_open_file_limit(std::size_t wanted = 16384);

}  // namespace korvessa::platform
