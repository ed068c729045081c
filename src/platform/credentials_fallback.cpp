// The Secret Service first, a private file where none can be reached.
#include "platform/credentials_fallback.hpp"

namespace korvessa::platform {

FallbackCredentialStore::FallbackCredentialStore(std::shared_ptr<SystemCredentialStore> system,
                                                 std::filesystem::path file, Log log)
    : system_(std::move(system)), file_(std::move(file)), log_(std::move(log)) {}

// Picks the store afresh for each access, moving leftover file entries on the way. The returned
// reference is to a member, so callers use it while they still hold mu_.
CredentialStore& FallbackCredentialStore::current() {
    auto reachable = system_->reachable();
    if (!reachable) {
        // Logs only on the change to the file; since a later successful check resets the flag,
        // losing the service again is logged again.
        if (!using_file_ && log_)
            log_("[Credentials] No Secret Service can be reached (" + reachable.error().message +
                     "); keeping the DataForSEO credentials in " + file_.file().string() +
                     ", readable only by this user",
                 true);
        using_file_ = true;
        return file_;
    }
    auto kept = file_.entries();
    // An unreadable or damaged file does not block the system store: the error is logged, the file
    // is left alone and the call goes on.
    if (!kept) {
        if (log_) log_("[Credentials] " + kept.error().message, true);
    } else if (!kept->empty()) {
        for (const auto& [key, secret] : *kept) {
            // The move replaces an entry of the same key in the system store. It stops at the
            // first failure; entries already copied stay in both places, and the next access
            // starts over with the whole file.
            if (auto r = system_->set(key, secret); !r) {
                // The file stays the one place that has them all.
                if (log_)
                    log_("[Credentials] Could not move the credentials into the Secret Service: " +
                             r.error().message,
                         true);
                using_file_ = true;
                return file_;
            }
        }
        // Deletes the file only after every entry was accepted, so no secret is ever without a
        // home.
        if (auto r = file_.remove_all(); !r && log_) log_("[Credentials] " + r.error().message, true);
        if (log_)
            log_("[Credentials] Moved the DataForSEO credentials from " + file_.file().string() +
                     " into the Secret Service",
                 false);
    }
    using_file_ = false;
    return *system_;
}

Result<std::optional<std::string>> FallbackCredentialStore::get(std::string_view key) {
    // The lock covers both the choice of store and the operation, so no other thread can move the
    // entries between the two.
    std::lock_guard g(mu_);
    return current().get(key);
}

Result<void> FallbackCredentialStore::set(std::string_view key, std::string_view secret) {
    std::lock_guard g(mu_);
    return current().set(key, secret);
}

Result<void> FallbackCredentialStore::remove(std::string_view key) {
    std::lock_guard g(mu_);
    return current().remove(key);
}

std::optional<std::string> FallbackCredentialStore::fallback_notice() {
    std::lock_guard g(mu_);
    // Reports what the last access found without checking again, so it gives nothing before the
    // first access.
    if (!using_file_) return std::nullopt;
    return "No system credential store (Secret Service) is available, so the DataForSEO login and password "
           "are "
           "kept in " +
           file_.file().string() +
           ", readable only by you. They move into the Secret Service once it is available.";
}

}  // namespace korvessa::platform
