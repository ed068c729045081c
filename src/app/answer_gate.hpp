#pragma once
// Room among the large answers in memory at once: the gate, and waiting for
// room in it from a coroutine.
//
// A large answer is written out in pieces (to its spool) and sent from
// there, so what it holds in the program is one share however large it is:
// its piece while it is written, its slice while it is sent. The budget bounds
// those bytes in flight. Waiters are served least-held session first, so that
// no session holds more than the others while they wait; a session that left
// an answer unread lately comes after every other. Within a session, in the
// order they came; the first in turn is never passed by a lighter one. The
// window's own commands never wait (enter_now).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvessa::app {

class AnswerGate {
   public:
    using Clock = std::chrono::steady_clock;
    // Who asks: a session's key (any address unique to it while it lives);
    // nullptr for a caller of no session.
    using Session = const void*;

    explicit AnswerGate(std::size_t budget_bytes, std::function<Clock::time_point()> now = Clock::now);
    AnswerGate(const AnswerGate&) = delete;
    AnswerGate& operator=(const AnswerGate&) = delete;

    // Bytes held for a session; given back (to the waiters in turn) when dropped.
    class Place {
       public:
        Place() = default;
        Place(Place&& other) noexcept
            : gate_(std::exchange(other.gate_, nullptr)),
              bytes_(std::exchange(other.bytes_, 0)),
              session_(other.session_) {}
        Place& operator=(Place&& other) noexcept {
            if (this != &other) {
                give_back();
                gate_ = std::exchange(other.gate_, nullptr);
                bytes_ = std::exchange(other.bytes_, 0);
                session_ = other.session_;
            }
            return *this;
        }
        ~Place() { give_back(); }
        [[nodiscard]] bool held() const { return gate_ != nullptr; }
        [[nodiscard]] std::size_t bytes() const { return bytes_; }
        // Now holds `bytes` (what the answer really keeps): less gives the
        // rest back, more is taken without waiting (the answer exists already).
        void resize(std::size_t bytes) noexcept;

       private:
        friend class AnswerGate;
        Place(AnswerGate& gate, std::size_t bytes, Session session)
            : gate_(&gate), bytes_(bytes), session_(session) {}
        void give_back() noexcept;
        AnswerGate* gate_ = nullptr;
        std::size_t bytes_ = 0;
        Session session_ = nullptr;
    };

    // `granted` gets the bytes in the session's turn: at once when they fit
    // and nobody waits, else on the thread that gives room back. It must not
    // wait or take long (hand the place on to where it is used). More bytes
    // than the budget count as the whole budget. Returns the waiter's ticket
    // for cancel(), or 0 when granted at once.
    using Granted = std::function<void(Place)>;
    std::uint64_t wait(Granted granted, std::size_t bytes, Session session = nullptr);
    // Takes a waiter out of line before it is granted; false once granted.
    bool cancel(std::uint64_t ticket);
    // The bytes if they fit and nobody waits.
    std::optional<Place> try_enter(std::size_t bytes, Session session = nullptr);
    // The window's own commands: counted, never waiting behind anyone.
    Place enter_now(std::size_t bytes, Session session = nullptr);
    // The session left an answer unread until it was cut off: for a while
    // its waiters come after every other session's.
    void mark_stalled(Session session);

    std::size_t budget() const { return budget_; }
    std::size_t in_use() const;
    std::size_t waiting() const;
    // What the session holds now.
    std::size_t held_by(Session session) const;

   private:
    struct Waiter {
        std::uint64_t ticket;
        Granted granted;
        std::size_t bytes;
    };
    struct Line {
        Session session;
        std::deque<Waiter> waiters;
    };
    void release(std::size_t bytes, Session session) noexcept;
    void take(std::size_t bytes, Session session) noexcept;
    void take_locked(std::size_t bytes, Session session);
    // The grants the room now allows, in turn; called with the lock held.
    std::vector<std::pair<Granted, std::size_t>> grant_locked(std::vector<Session>& sessions);
    bool stalled_locked(Session session) const;
    std::size_t held_locked(Session session) const;
    std::size_t clamp(std::size_t bytes) const;

    const std::size_t budget_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::size_t in_use_ = 0;         // GUARDED_BY(mutex_)
    std::uint64_t next_ticket_ = 1;  // GUARDED_BY(mutex_)
    std::deque<Line> lines_;         // GUARDED_BY(mutex_), in turn
    struct Held {
        Session session;
        std::size_t bytes;
    };
    std::vector<Held> held_;  // GUARDED_BY(mutex_), sessions holding bytes
    struct Stalled {
        Session session;
        Clock::time_point at;
    };
    std::vector<Stalled> stalled_;  // GUARDED_BY(mutex_)
};

// Answers below this are never gated: holding a few hundred of them costs
// less than the wait would.
inline constexpr std::size_t kSmallAnswerBytes = 256 * 1024;
// What one large answer holds in the program however large it is: its piece
// while written, its slice while sent (see util::Spool).
inline constexpr std::size_t kAnswerShareBytes = 256 * 1024;
// How long a session that left an answer unread waits behind the others.
inline constexpr std::chrono::minutes kStalledSessionMemory{5};

// The program's gate for large answers: dashboards, project lists, scan
// results and CSV exports. A share for each of the 256 connections the MCP
// endpoint takes, so a new session's large call finds room while others hold
// theirs; with the program's own 30-40 MB that stays well under 150 MB.
AnswerGate& large_answers();

// How long a call waits for room before it is answered "busy".
inline constexpr std::chrono::seconds kGateWaitDeadline{30};

struct GateWait {
    AnswerGate::Session session = nullptr;
    std::chrono::steady_clock::duration deadline = kGateWaitDeadline;
    // Handed the way to end the wait at once (its caller has gone), while
    // the call waits; handed an empty function once it no longer does.
    std::function<void(std::function<void()>)> abandon_with;
};

// The bytes in the session's turn, or none when the deadline passed or the
// wait was abandoned first. The wait holds no thread: the coroutine is
// resumed on its own executor once room is handed to it (never on the
// thread that gave the room back, which may be sending).
inline boost::asio::awaitable<std::optional<AnswerGate::Place>> enter_gate(AnswerGate& gate,
                                                                           std::size_t bytes,
                                                                           GateWait how = {}) {
    namespace asio = boost::asio;
    if (auto place = gate.try_enter(bytes, how.session)) co_return std::move(*place);

    struct State {
        std::mutex mu;
        bool finished = false;  // GUARDED_BY(mu)
        std::uint64_t ticket = 0;
        std::optional<AnswerGate::Place> place;
        std::function<void()> resume;
    };
    auto state = std::make_shared<State>();
    auto finish = [state](std::optional<AnswerGate::Place> place) {
        std::function<void()> resume;
        {
            std::lock_guard lock(state->mu);
            if (state->finished) return;
            state->finished = true;
            state->place = std::move(place);
            resume = std::move(state->resume);
        }
        resume();
    };
    // Out of line first (a grant may be on its way), and only then done.
    auto give_up = [&gate, state, finish] {
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(state->mu);
            if (state->finished) return;
            ticket = state->ticket;
        }
        if (ticket != 0 && gate.cancel(ticket)) finish(std::nullopt);
    };
    auto initiation = [&](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto resumer = std::make_shared<decltype(handler)>(std::move(handler));
        state->resume = [executor, resumer] { asio::post(executor, [resumer] { std::move (*resumer)(); }); };
        const std::uint64_t ticket =
            gate.wait([finish](AnswerGate::Place place) { finish(std::move(place)); }, bytes, how.session);
        {
            std::lock_guard lock(state->mu);
            state->ticket = ticket;
        }
        if (ticket == 0) return;
        auto timer = std::make_shared<asio::steady_timer>(executor, how.deadline);
        timer->async_wait([timer, give_up](const boost::system::error_code&) { give_up(); });
        if (how.abandon_with) how.abandon_with(give_up);
    };
    // Named, not temporaries inside the co_await: g++ 12 mishandles those.
    auto granted = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                               asio::use_awaitable);
    co_await std::move(granted);
    if (how.abandon_with) how.abandon_with({});
    co_return std::move(state->place);
}

}  // namespace korvessa::app
