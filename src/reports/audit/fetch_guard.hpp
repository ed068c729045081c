#pragma once
// Guarded fetching of the audited website: every address is checked to be
// public before anything is sent to it, each request is pinned to the
// addresses that passed the check (no second lookup between check and
// connect), redirects are followed by hand with a check per hop, and every
// body is bounded in size and time.
//
// All calls here block; run them on the blocking pool.
#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/net_guard.hpp"
#include "util/pinned_http.hpp"
#include "util/url.hpp"

namespace korvessa::reports {

// The error of every website fetch and speed probe.
struct FetchError {
    enum class Kind {
        InvalidInput,
        TargetBlocked,
        FetchFailed,
        TooManyRedirects,
        BodyTooLarge,
        UnexpectedStatus,
        BlockedBySite,
        Browser,
        TimedOut,
    };
    Kind kind = Kind::FetchFailed;
    std::string detail;        // the text payload of the text-carrying kinds
    std::uint64_t limit = 0;   // BodyTooLarge
    std::uint16_t status = 0;  // UnexpectedStatus

    static FetchError invalid_input(std::string d) { return {Kind::InvalidInput, std::move(d)}; }
    static FetchError target_blocked(std::string d) { return {Kind::TargetBlocked, std::move(d)}; }
    static FetchError fetch_failed(std::string d) { return {Kind::FetchFailed, std::move(d)}; }
    static FetchError too_many_redirects() { return {Kind::TooManyRedirects, {}}; }
    static FetchError body_too_large(std::uint64_t l) { return {Kind::BodyTooLarge, {}, l}; }
    static FetchError unexpected_status(std::uint16_t s) { return {Kind::UnexpectedStatus, {}, 0, s}; }
    static FetchError blocked_by_site(std::string d) { return {Kind::BlockedBySite, std::move(d)}; }
    static FetchError browser(std::string d) { return {Kind::Browser, std::move(d)}; }
    static FetchError timed_out(std::string d) { return {Kind::TimedOut, std::move(d)}; }

    // "target blocked: ...", "too many redirects (max 3)", ...
    [[nodiscard]] std::string text() const;
    friend bool operator==(const FetchError&, const FetchError&) = default;
};

[[noreturn]] void throw_exception_from_error(const FetchError& e, const boost::source_location&);

template <class T>
using FetchResult = boost::system::result<T, FetchError>;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr int kMaxRedirects = 3;
inline constexpr std::uint64_t kHomePageBodyLimit = 2'097'152;
inline constexpr std::uint64_t kAuxFileBodyLimit = 1'048'576;
inline constexpr std::chrono::seconds kAuxFileBudget{10};

// The name resolver and the pinned HTTP client that a fetch uses; tests put a
// scripted resolver here.
struct FetchEnv {
    std::shared_ptr<util::HostResolver> resolver;
    std::shared_ptr<util::PinnedTransport> transport;
};

// The operating system's resolver and a libcurl client that never follows
// redirects by itself. Both are safe from any thread and keep no connection
// between requests, so sharing one across callers saves nothing.
FetchEnv system_fetch_env();

// A URL that passed the check, with the addresses it was judged by: the only
// ones a request for it may connect to.
struct CheckedTarget {
    util::Url url;
    std::string host;  // without brackets
    std::uint16_t port = 0;
    std::vector<util::IpAddress> addresses;
};

struct FetchedPage {
    util::Url final_url;
    std::string body;  // UTF-8, invalid sequences replaced
};

struct AuxFetch {
    struct Found {
        std::string body;
    };
    struct Missing {};
    struct Failed {
        std::string message;
    };
    std::variant<Found, Missing, Failed> value;
};

// Time left until the deadline, or FetchFailed "fetch budget exhausted".
FetchResult<std::chrono::milliseconds> remaining_fetch_budget(std::chrono::steady_clock::time_point deadline);

// Parses and judges a URL, resolving its host within the time left until
// `deadline` (no limit without one).
FetchResult<CheckedTarget> check_fetch_target(const FetchEnv& env, std::string_view url, Deadline deadline);

// GET, following at most three redirects, each hop checked again; a 2xx
// body of more than `body_limit` bytes is refused.
FetchResult<FetchedPage> fetch_following_redirects(const FetchEnv& env, Deadline deadline,
                                                   const CheckedTarget& target, std::uint64_t body_limit);

// "{root}/{name}" with its own 10-second budget and the 1 MiB limit.
AuxFetch fetch_aux_file(const FetchEnv& env, std::string_view root, std::string_view name,
                        std::chrono::milliseconds budget = kAuxFileBudget);

// The request of `target` pinned to its checked addresses.
util::PinnedRequest pinned_request_for(const CheckedTarget& target, std::chrono::milliseconds timeout);

// True for the redirect statuses that are followed: 301, 302, 303, 307, 308.
bool is_followed_redirect(int status);

// A Location value made only of tab and the bytes 0x20 to 0x7E.
bool is_usable_location(std::string_view value);

}  // namespace korvessa::reports
