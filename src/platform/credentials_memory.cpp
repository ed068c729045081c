/*
 * Keeps the entries in a map under one mutex, next to three independent switches that make calls
 * fail. The operations look at the general failure first, and set() then at the single failing
 * key; reachable() looks only at its own switch. Passing an empty optional to a switch turns it
 * off again.
 */
#include "platform/credentials_memory.hpp"

namespace korvessa::platform {

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view key) {
    std::lock_guard g(mu_);
    // Checked before the lookup, so a failing store reports an error even for a key it does not
    // have.
    if (failure_) return Error(*failure_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

Result<void> MemoryCredentialStore::set(std::string_view key, std::string_view secret) {
    std::lock_guard g(mu_);
    if (failure_) return Error(*failure_);
    // Tested only here: the same key can still be read and removed. Failing the second key of a
    // pair shows what callers do after a half-finished write.
    if (failing_key_ && *failing_key_ == key) return Error("Credential store unavailable: write refused");
    entries_.insert_or_assign(std::string(key), std::string(secret));
    return {};
}

Result<void> MemoryCredentialStore::remove(std::string_view key) {
    std::lock_guard g(mu_);
    if (failure_) return Error(*failure_);
    if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
    return {};
}

Result<void> MemoryCredentialStore::reachable() {
    std::lock_guard g(mu_);
    // Does not consult failure_, so a store can be reachable and still refuse its operations.
    if (unreachable_) return Error(*unreachable_);
    return {};
}

void MemoryCredentialStore::unreachable_with(std::optional<std::string> message) {
    std::lock_guard g(mu_);
    unreachable_ = std::move(message);
}

void MemoryCredentialStore::fail_with(std::optional<std::string> message) {
    std::lock_guard g(mu_);
    failure_ = std::move(message);
}

void MemoryCredentialStore::fail_writes_of(std::optional<std::string> key) {
    std::lock_guard g(mu_);
    failing_key_ = std::move(key);
}

std::map<std::string, std::string, std::less<>> MemoryCredentialStore::entries() const {
    std::lock_guard g(mu_);
    // The copy is made while the lock is held, so the caller can inspect it freely afterwards.
    return entries_;
}

}  // namespace korvessa::platform
