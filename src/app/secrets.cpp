/*
 * Keeps one process-wide set of secrets behind a mutex and cuts them out of text. Scrubbing walks
 * the set under the lock and edits its own copy. Only secrets registered by then are replaced.
 */
#include "app/secrets.hpp"

#include <mutex>
#include <set>

namespace korvessa::app {

namespace {

// Longest first, so a secret that contains another is replaced whole.
struct LongestFirst {
    using is_transparent = void;
    // Byte order separates secrets of equal length; by length alone the set would drop the second
    // as a duplicate.
    bool operator()(std::string_view a, std::string_view b) const {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};

struct Registry {
    std::mutex mu;
    std::set<std::string, LongestFirst> secrets;  // GUARDED_BY(mu)
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: loggers may scrub during exit
    return *r;
}

}  // namespace

void register_secret(std::string_view secret) {
    if (secret.size() < 4) return;
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.secrets.emplace(secret);
}

void forget_secret(std::string_view secret) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.secrets.find(secret); it != r.secrets.end()) r.secrets.erase(it);
}

std::string scrub_secrets(std::string_view text) {
    std::string out(text);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& s : r.secrets) {
        // Resuming past the marker ends the loop even for a secret like "redacted", which the
        // marker itself contains.
        for (auto pos = out.find(s); pos != std::string::npos; pos = out.find(s, pos + kRedacted.size()))
            out.replace(pos, s.size(), kRedacted);
    }
    return out;
}

}  // namespace korvessa::app
