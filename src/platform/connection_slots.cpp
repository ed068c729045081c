/*
 * Hands out a limited number of connection slots and, when all are taken, picks a held one to give
 * up for the newcomer. Admission appends an entry to a shared list and returns a handle with an
 * iterator to it; the connection reports its phase through that handle, and destroying the handle
 * removes the entry. The owner's mutex guards the entries, and eviction callbacks run outside it.
 * An evicted entry stays in the list, marked dropped and no longer counted, until its own handle
 * goes. A separate helper raises the process's limit on open descriptors.
 */
#include "platform/connection_slots.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace korvessa::platform {

// Sharing ownership keeps the list and its mutex alive until the last handle is gone. The stored
// iterator stays valid while other entries are added or erased, which a std::list guarantees and a
// vector would not.
ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionSlots> owner, std::list<Entry>::iterator entry)
    : owner_(std::move(owner)), entry_(entry) {}

ConnectionSlot::~ConnectionSlot() { owner_->release(entry_); }

void ConnectionSlot::authenticate() {
    std::lock_guard lock(owner_->mu_);
    entry_->authenticated = true;
}

void ConnectionSlot::set_busy(bool busy) { set_phase(busy ? Phase::working : Phase::idle); }

// Repeating the current phase leaves phase_since alone, so reporting sending twice does not
// restart the stall clock. idle_since is refreshed on every idle report, even without a change of
// phase.
void ConnectionSlot::set_phase(Phase phase) {
    const auto now = owner_->now_();
    std::lock_guard lock(owner_->mu_);
    if (entry_->phase != phase) entry_->phase_since = now;
    entry_->phase = phase;
    if (phase == Phase::idle) entry_->idle_since = now;
}

// Restarts the stall clock while sending, so a slow reader that still takes data is not classed as
// stuck. In other phases it does nothing; a waiting connection cannot extend its time this way.
void ConnectionSlot::progressed() {
    const auto now = owner_->now_();
    std::lock_guard lock(owner_->mu_);
    if (entry_->phase == Phase::sending) entry_->phase_since = now;
}

bool ConnectionSlot::authenticated() const {
    std::lock_guard lock(owner_->mu_);
    return entry_->authenticated;
}

// Returns null, with nothing changed, when the slots are full and no entry may be evicted, for
// instance because all are working. With capacity 2 and two live entries, one idle and
// unauthenticated, that one is marked dropped and the newcomer takes its place, so the live count
// stays 2. The owner must itself be held by a shared_ptr, as shared_from_this() requires.
std::unique_ptr<ConnectionSlot> ConnectionSlots::admit(std::function<void()> drop) {
    std::function<void()> evicted;
    std::unique_ptr<ConnectionSlot> slot;
    const auto now = now_();
    {
        std::lock_guard lock(mu_);
        using Phase = ConnectionSlot::Phase;
        std::size_t live = 0;
        auto oldest = entries_.end();
        auto longest_idle = entries_.end();
        auto longest_stuck = entries_.end();    // waiting, or sending to a reader that stopped
        auto longest_sending = entries_.end();  // sending to a reader still taking it
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->dropped) continue;
            ++live;
            if (it->phase == Phase::working) continue;
            // Entries are appended on admission, so the first match in list order is the oldest
            // and no times need comparing.
            if (!it->authenticated) {
                if (oldest == entries_.end()) oldest = it;
            } else if (it->phase == Phase::idle) {
                if (longest_idle == entries_.end() || it->idle_since < longest_idle->idle_since)
                    longest_idle = it;
            } else {
                // With a grace of 10 s, a sender whose last progress was 12 s ago counts as stuck,
                // one at 3 s as still sending. Waiting counts as stuck at once, whatever its age.
                const bool stuck = it->phase == Phase::waiting || now - it->phase_since >= stall_grace_;
                auto& best = stuck ? longest_stuck : longest_sending;
                if (best == entries_.end() || it->phase_since < best->phase_since) best = it;
            }
        }
        if (live >= capacity_) {
            // Authenticated connections are considered only when no unauthenticated one can go and
            // the policy allows it. The first candidate that exists wins: stuck, then idle, then a
            // sender still making progress.
            if (oldest == entries_.end() && credentialed_ == Credentialed::idle_yields)
                for (auto candidate : {longest_stuck, longest_idle, longest_sending})
                    if (oldest == entries_.end()) oldest = candidate;
            if (oldest == entries_.end()) return nullptr;
            // The entry is marked and not erased, because its handle still holds the iterator and
            // will erase it in release(). The mark also keeps later admissions from picking it
            // again.
            oldest->dropped = true;
            evicted = std::move(oldest->drop);
        }
        entries_.push_back(ConnectionSlot::Entry{std::move(drop)});
        entries_.back().idle_since = now;
        slot.reset(new ConnectionSlot(shared_from_this(), std::prev(entries_.end())));
    }
    // Called after the lock is released: a callback that destroys its slot reaches release(),
    // which takes the same mutex.
    if (evicted) evicted();
    return slot;
}

std::size_t ConnectionSlots::held() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.dropped; }));
}

void ConnectionSlots::release(std::list<ConnectionSlot::Entry>::iterator entry) {
    std::function<void()> gone;
    std::lock_guard lock(mu_);
    gone = std::move(entry->drop);  // destroyed after the lock, with what it holds
    entries_.erase(entry);
}

// Returns the soft limit in force afterwards, or 0 if it cannot be read; an unlimited one is
// reported as `wanted`. It never lowers the limit: wanting 1024 with soft 256 and hard 512 gives
// 512, while wanting 256 with soft 1024 leaves 1024. If the raise fails, the old soft limit is
// returned, so callers must size themselves by the result and not by what they asked for.
std::size_t raise_open_file_limit(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY) target = std::min(target, limit.rlim_max);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace korvessa::platform
