/*
 * Counts the bytes that large answers hold against a budget and hands them out as Place objects.
 * wait grants at once or queues the caller in its session's line; when a Place shrinks or dies,
 * release lowers the counts and grant_locked picks the waiters that now fit. One mutex guards
 * counts, lines and marks, and the _locked methods expect it held. Callbacks run after it is
 * unlocked, since a Place dropped inside one comes back to release. The gate must outlive its
 * places, which keep a plain pointer to it.
 */
#include "app/answer_gate.hpp"

#include <algorithm>

namespace korvessa::app {

// At least 1, because clamp() needs an upper bound no lower than its lower bound of 1.
AnswerGate::AnswerGate(std::size_t budget_bytes, std::function<Clock::time_point()> now)
    : budget_(std::max<std::size_t>(budget_bytes, 1)), now_(std::move(now)) {}

// Clears gate_ before the call, so a second give_back or a moved-from place does nothing.
void AnswerGate::Place::give_back() noexcept {
    if (auto* gate = std::exchange(gate_, nullptr)) gate->release(std::exchange(bytes_, 0), session_);
}

// Growth skips the budget check: with a budget of 100, a lone place of 40 grown to 150 leaves 150
// in use, and no waiter is granted until enough comes back.
void AnswerGate::Place::resize(std::size_t bytes) noexcept {
    if (!gate_) return;
    if (bytes < bytes_)
        gate_->release(bytes_ - bytes, session_);
    else if (bytes > bytes_)
        gate_->take(bytes - bytes_, session_);
    bytes_ = bytes;
}

void AnswerGate::take(std::size_t bytes, Session session) noexcept {
    std::lock_guard lock(mutex_);
    take_locked(bytes, session);
}

// With a budget of 100, 0 becomes 1 and 500 becomes 100; unclamped, 500 would never fit and would
// hold up the waiters behind it.
std::size_t AnswerGate::clamp(std::size_t bytes) const { return std::clamp<std::size_t>(bytes, 1, budget_); }

// Tests the age itself, since old marks stay listed until the next mark_stalled. It calls now_
// with the lock held, so that clock must not call into the gate.
bool AnswerGate::stalled_locked(Session session) const {
    if (!session) return false;
    const auto since = now_() - kStalledSessionMemory;
    return std::any_of(stalled_.begin(), stalled_.end(),
                       [&](const Stalled& s) { return s.session == session && s.at > since; });
}

std::size_t AnswerGate::held_locked(Session session) const {
    if (!session) return 0;  // callers of no session are each on their own
    for (const auto& h : held_)
        if (h.session == session) return h.bytes;
    return 0;
}

void AnswerGate::take_locked(std::size_t bytes, Session session) {
    in_use_ += bytes;
    if (!session) return;
    for (auto& h : held_)
        if (h.session == session) {
            h.bytes += bytes;
            return;
        }
    held_.push_back({session, bytes});
}

// Charges what fits and returns the callbacks for the caller to run unlocked; sessions gets the
// matching session at the same index. Keys compare stalled first, then bytes: with one waiter each
// and room for all, B holding 10 goes first, then A holding 30, then a stalled C holding 0.
std::vector<std::pair<AnswerGate::Granted, std::size_t>> AnswerGate::grant_locked(
    std::vector<Session>& sessions) {
    std::vector<std::pair<Granted, std::size_t>> granted;
    // The line of the session that holds least (a new session holds
    // nothing), those that left an answer unread lately after all others;
    // ties in turn. Its first waiter is never passed by a lighter one.
    for (;;) {
        auto next = lines_.end();
        std::pair<bool, std::size_t> best{true, 0};
        for (auto it = lines_.begin(); it != lines_.end(); ++it) {
            const std::pair<bool, std::size_t> key{stalled_locked(it->session), held_locked(it->session)};
            // Strictly less, so on a tie the line nearer the front stays chosen.
            if (next == lines_.end() || key < best) {
                best = key;
                next = it;
            }
        }
        if (next == lines_.end()) break;
        Waiter& first = next->waiters.front();
        if (in_use_ + first.bytes > budget_) break;
        take_locked(first.bytes, next->session);
        granted.emplace_back(std::move(first.granted), first.bytes);
        sessions.push_back(next->session);
        next->waiters.pop_front();
        Line line = std::move(*next);
        lines_.erase(next);
        if (!line.waiters.empty()) lines_.push_back(std::move(line));  // its next call waits a turn
    }
    return granted;
}

void AnswerGate::release(std::size_t bytes, Session session) noexcept {
    std::vector<std::pair<Granted, std::size_t>> granted;
    std::vector<Session> sessions;
    {
        std::lock_guard lock(mutex_);
        // Capped so the unsigned count stops at 0 instead of wrapping.
        in_use_ -= std::min(bytes, in_use_);
        if (session) {
            auto h =
                std::find_if(held_.begin(), held_.end(), [&](const Held& x) { return x.session == session; });
            if (h != held_.end()) {
                h->bytes -= std::min(bytes, h->bytes);
                if (h->bytes == 0) held_.erase(h);
            }
        }
        granted = grant_locked(sessions);
    }
    for (std::size_t i = 0; i < granted.size(); ++i)
        granted[i].first(Place(*this, granted[i].second, sessions[i]));
}

std::uint64_t AnswerGate::wait(Granted granted, std::size_t bytes, Session session) {
    bytes = clamp(bytes);
    std::unique_lock lock(mutex_);
    if (lines_.empty() && in_use_ + bytes <= budget_) {
        take_locked(bytes, session);
        lock.unlock();
        granted(Place(*this, bytes, session));
        return 0;
    }
    const std::uint64_t ticket = next_ticket_++;
    // Callers of no session get a line each, so they don't share one turn.
    auto line = session ? std::find_if(lines_.begin(), lines_.end(),
                                       [&](const Line& l) { return l.session == session; })
                        : lines_.end();
    if (line == lines_.end()) {
        lines_.push_back(Line{session, {}});
        line = std::prev(lines_.end());
    }
    line->waiters.push_back(Waiter{ticket, std::move(granted), bytes});
    return ticket;
}

bool AnswerGate::cancel(std::uint64_t ticket) {
    std::vector<std::pair<Granted, std::size_t>> granted;
    std::vector<Session> sessions;
    Granted dropped;  // destroyed after the lock, with what it holds
    {
        std::lock_guard lock(mutex_);
        bool found = false;
        for (auto line = lines_.begin(); line != lines_.end() && !found; ++line) {
            auto w = std::find_if(line->waiters.begin(), line->waiters.end(),
                                  [&](const Waiter& x) { return x.ticket == ticket; });
            if (w == line->waiters.end()) continue;
            found = true;
            dropped = std::move(w->granted);
            line->waiters.erase(w);
            // An empty line must not stay: grant_locked takes the front waiter of whichever line
            // it picks.
            if (line->waiters.empty()) lines_.erase(line);
            break;
        }
        if (!found) return false;
        // The one that left may have been the first in turn.
        granted = grant_locked(sessions);
    }
    for (std::size_t i = 0; i < granted.size(); ++i)
        granted[i].first(Place(*this, granted[i].second, sessions[i]));
    return true;
}

std::optional<AnswerGate::Place> AnswerGate::try_enter(std::size_t bytes, Session session) {
    bytes = clamp(bytes);
    std::lock_guard lock(mutex_);
    if (!lines_.empty() || in_use_ + bytes > budget_) return std::nullopt;
    take_locked(bytes, session);
    return Place(*this, bytes, session);
}

// Takes the bytes unclamped and may pass the budget; waiters then stay in line until in_use_ has
// dropped far enough.
AnswerGate::Place AnswerGate::enter_now(std::size_t bytes, Session session) {
    std::lock_guard lock(mutex_);
    take_locked(bytes, session);
    return Place(*this, bytes, session);
}

// Replaces the session's earlier mark, so its five minutes start again, and drops expired ones. No
// grant follows, as this frees no room.
void AnswerGate::mark_stalled(Session session) {
    if (!session) return;
    const auto now = now_();
    std::lock_guard lock(mutex_);
    const auto forget_before = now - kStalledSessionMemory;
    std::erase_if(stalled_, [&](const Stalled& s) { return s.at <= forget_before || s.session == session; });
    stalled_.push_back({session, now});
}

std::size_t AnswerGate::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

std::size_t AnswerGate::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.waiters.size();
    return n;
}

std::size_t AnswerGate::held_by(Session session) const {
    std::lock_guard lock(mutex_);
    return held_locked(session);
}

// 256 shares of 256 KiB make a budget of 64 MiB.
AnswerGate& large_answers() {
    static AnswerGate gate(256 * kAnswerShareBytes);
    return gate;
}

}  // namespace korvessa::app
