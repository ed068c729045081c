#pragma once
// The public-address guard for requests whose target comes from outside the
// program (pasted links, their redirects, audited websites): a classifier of
// IP addresses that must never be contacted, a host pre-check on a URL, and a
// name lookup with a time limit whose answers the caller checks and then
// connects to directly (no second lookup between check and connect).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace korvessa::util {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

    // Dotted-decimal IPv4 or textual IPv6 (no brackets, no zone).
    static std::optional<IpAddress> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// True for an address that may never be fetched: IPv4 0/8, 10/8, 100.64/10,
// 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.168/16, 198.18/15, 224/3;
// IPv6 ::, ::1, fe80::/10, ff00::/8, fc00::/7, 64:ff9b::/32; IPv4-mapped,
// IPv4-compatible (::a.b.c.d) and 6to4 (2002::/16) addresses by the IPv4
// address they carry. No exemption of any kind: tests of
// guarded fetching use a public address in a network namespace instead.
bool is_private_or_reserved_ip(const IpAddress& ip);

// 127/8, its IPv4-mapped form, and ::1 (for settings that allow plain http
// to a loopback fake only).
bool is_loopback_ip(const IpAddress& ip);

// Outcome of `public_http_host` when the URL is not refused.
struct PublicHttpHost {
    std::string host;                  // lower case, no brackets, no trailing dot
    std::uint16_t port = 0;            // explicit, else 80 or 443
    std::optional<IpAddress> literal;  // set when the host is a (public) IP address: no lookup needed
};

// Pre-check without any network request. Refused (nothing) when the text is
// not an http(s) URL with a host, when the host is "localhost" or ends in
// ".localhost", ".local" or ".internal", or is a private or reserved IP
// address (loopback not exempted).
std::optional<PublicHttpHost> public_http_host(std::string_view url);

// Error::code of a lookup that did not finish within its limit.
inline constexpr int kLookupTimedOut = 1;

// Name lookups. `resolve` answers every address record of both families, or
// an error ("name lookup timed out" with code kLookupTimedOut, the
// resolver's own text).
class HostResolver {
   public:
    virtual ~HostResolver() = default;
    virtual Result<std::vector<IpAddress>> resolve(const std::string& host,
                                                   std::chrono::milliseconds limit) = 0;
};

// The operating system's resolver, each lookup on a thread of its own that
// is abandoned (and finishes by itself) when the limit passes first.
std::shared_ptr<HostResolver> make_system_resolver();

}  // namespace korvessa::util
