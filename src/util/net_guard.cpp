/*
 * Screens the targets of outgoing requests and looks up host names under a time limit.
 * public_http_host works on the URL text alone and classifies a literal IP address itself. A host
 * name passes it unresolved, so the caller still has to resolve the name and put each answer
 * through is_private_or_reserved_ip. Parsing and lookup both fill IpAddress in network byte order
 * with unused bytes left zero, which the classifiers and the equality test rely on.
 */
#include "util/net_guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/url.hpp"

namespace korvessa::util {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Takes four bytes in network order. Each mask keeps the fixed bits of a prefix that ends inside
// an octet: for 100.64/10 the second octet must start with bits 01, so 100.64 to 100.127 match and
// 100.128 does not. The last test covers multicast and everything above it, broadcast included.
bool ipv4_reserved(const std::uint8_t* a) {
    return a[0] == 127 || a[0] == 0 || a[0] == 10 || (a[0] == 100 && (a[1] & 0xC0) == 64) || (a[0] == 169 && a[1] == 254) ||
           (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 0 && a[2] == 0) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 198 && (a[1] & 0xFE) == 18) || a[0] >= 224;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string s(text);
    IpAddress ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.v6 = true;
        return ip;
    }
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

namespace {
// The start of an IPv4-mapped address (::ffff:a.b.c.d); the IPv4 part follows in bytes 12 to 15.
constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
}

bool is_loopback_ip(const IpAddress& ip) {
    const auto& b = ip.bytes;
    if (!ip.v6) return b[0] == 127;
    if (std::memcmp(b.data(), kMapped, 12) == 0) return b[12] == 127;
    for (std::size_t i = 0; i < 15; ++i)
        if (b[i] != 0) return false;
    return b[15] == 1;
}

bool is_private_or_reserved_ip(const IpAddress& ip) {
    const auto& b = ip.bytes;
    if (!ip.v6) return ipv4_reserved(b.data());
    if (std::memcmp(b.data(), kMapped, 12) == 0) return ipv4_reserved(b.data() + 12);
    bool zero_prefix = true;
    for (std::size_t i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
    if (zero_prefix && b[15] == 0) return true;                                     // ::
    if (zero_prefix && b[15] == 1) return true;                                     // ::1
    // Forms that carry an IPv4 address are judged by it, so an address that
    // some stack or relay turns back into IPv4 cannot reach a private one.
    bool compat = true;  // ::a.b.c.d
    for (std::size_t i = 0; i < 12; ++i) compat = compat && b[i] == 0;
    if (compat) return ipv4_reserved(b.data() + 12);
    if (b[0] == 0x20 && b[1] == 0x02) return ipv4_reserved(b.data() + 2);          // 2002::/16 (6to4)
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                         // fe80::/10
    if (b[0] == 0xFF) return true;                                                  // ff00::/8
    if ((b[0] & 0xFE) == 0xFC) return true;                                         // fc00::/7
    // Refused as a whole, not by the carried address; the range includes the NAT64 prefix
    // 64:ff9b::/96.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return true;  // 64:ff9b::/32
    return false;
}

std::optional<PublicHttpHost> public_http_host(std::string_view text) {
    auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
        return std::nullopt;
    std::string host = *url->host;
    // Brackets and the trailing dot go before the name tests, as "localhost." would otherwise
    // match none of them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".local") ||
        ends_with(host, ".internal"))
        return std::nullopt;

    PublicHttpHost out;
    out.port = url->port_or_default();
    // A zone suffix is cut for this test only: "fe80::1%eth0" is judged as fe80::1. A host name
    // does not parse as an address, so literal stays empty and tells the caller that a lookup is
    // needed.
    if (auto ip = IpAddress::parse(std::string_view(host).substr(0, host.find('%')))) {
        if (is_private_or_reserved_ip(*ip)) return std::nullopt;
        out.literal = *ip;
    }
    out.host = std::move(host);
    return out;
}

namespace {

class SystemResolver final : public HostResolver {
   public:
    Result<std::vector<IpAddress>> resolve(const std::string& host,
                                           std::chrono::milliseconds limit) override {
        struct Slot {
            std::mutex mu;
            std::condition_variable cv;
            std::optional<Result<std::vector<IpAddress>>> answer;
        };
        // Shared ownership keeps the slot alive for whichever side finishes last; after a timeout
        // the thread still writes its answer here. The host is captured by copy for the same
        // reason.
        auto slot = std::make_shared<Slot>();
        // Detached: a lookup that outlives its limit finishes on its own and
        // drops its answer.
        std::thread([slot, host] {
            auto answer = lookup(host);
            std::lock_guard lock(slot->mu);
            slot->answer.emplace(std::move(answer));
            slot->cv.notify_all();
        }).detach();
        std::unique_lock lock(slot->mu);
        // The predicate also covers an answer stored before the wait began, whose notification
        // nobody heard, and spurious wakeups.
        if (!slot->cv.wait_for(lock, limit, [&] { return slot->answer.has_value(); }))
            return make_error("name lookup timed out", kLookupTimedOut);
        return std::move(*slot->answer);
    }

   private:
    static Result<std::vector<IpAddress>> lookup(const std::string& host) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo may list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (rc != 0) return Error(std::string("name lookup failed: ") + gai_strerror(rc));
        std::vector<IpAddress> out;
        for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            IpAddress ip;
            if (ai->ai_family == AF_INET) {
                std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
            } else if (ai->ai_family == AF_INET6) {
                ip.v6 = true;
                std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
            } else {
                continue;
            }
            // Keeps the first of equal addresses, so the resolver's order of preference survives.
            if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
        }
        freeaddrinfo(list);
        return out;
    }
};

}  // namespace

std::shared_ptr<HostResolver> make_system_resolver() { return std::make_shared<SystemResolver>(); }

}  // namespace korvessa::util
