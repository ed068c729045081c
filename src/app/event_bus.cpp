/*
 * Fans each event out to the current listeners, held in a map under one mutex. Ids only grow, so
 * listeners are called in the order they subscribed.
 */
#include "app/event_bus.hpp"

#include <cstdio>
#include <exception>
#include <vector>

namespace korvessa::app {

EventBus::SubscriptionId EventBus::subscribe(Listener listener) {
    std::lock_guard lock(mu_);
    auto id = next_++;
    listeners_.emplace(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

void EventBus::unsubscribe(SubscriptionId id) {
    std::lock_guard lock(mu_);
    listeners_.erase(id);
}

Result<void> EventBus::emit_text(std::string_view name, std::string payload) {
    // The copied pointers keep a listener alive if it is unsubscribed during the emit, and calling
    // without the lock lets a listener subscribe or unsubscribe without deadlock.
    std::vector<std::shared_ptr<const Listener>> snapshot;
    {
        std::lock_guard lock(mu_);
        snapshot.reserve(listeners_.size());
        for (const auto& [_, l] : listeners_) snapshot.push_back(l);
    }
    if (snapshot.empty()) return Error(std::string(kNoFrontEnd));
    if (payload.empty()) payload = "null";
    const std::string event(name);
    for (const auto& l : snapshot) {
        try {
            (*l)(event, payload);
        } catch (const std::exception& e) {
            // One broken listener must not keep the event from the others.
            std::fprintf(stderr, "[Events] listener for %s failed: %s\n", event.c_str(), e.what());
        }
    }
    return {};
}

}  // namespace korvessa::app
