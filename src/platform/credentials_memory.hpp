#pragma once
// An in-memory credential store for tests, with switchable failures and
// reachability.
#include "platform/credentials.hpp"

#include <map>
#include <mutex>
#include <string>

namespace korvessa::platform {

class MemoryCredentialStore final : public SystemCredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view key) override;
    Result<void> set(std::string_view key, std::string_view secret) override;
    Result<void> remove(std::string_view key) override;
    Result<void> reachable() override;

    // While set, reachable() fails with this text (operations still work, as
    // a real store's would until someone checks).
    void unreachable_with(std::optional<std::string> message);

    // While set, every operation fails with this text.
    void fail_with(std::optional<std::string> message);
    // Only writes of this key fail (the others succeed).
    void fail_writes_of(std::optional<std::string> key);
    // A copy of the entries.
    std::map<std::string, std::string, std::less<>> entries() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string, std::less<>> entries_;  // GUARDED_BY(mu_)
    std::optional<std::string> failure_;                        // GUARDED_BY(mu_)
    std::optional<std::string> failing_key_;                    // GUARDED_BY(mu_)
    std::optional<std::string> unreachable_;                    // GUARDED_BY(mu_)
};

}  // namespace korvessa::platform
