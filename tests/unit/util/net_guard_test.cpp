// The public-address guard: which addresses may never be contacted and the
// host pre-check of a URL.
#include "util/net_guard.hpp"

#include <gtest/gtest.h>

namespace korvessa::util {
namespace {

TEST(NetGuard, ClassifiesAddresses) {
    struct Case {
        const char* ip;
        bool refused;
        bool refused_with_loopback_exempt;  // false for the loopback forms only
    };
    const Case cases[] = {
        {"0.1.2.3", true, true},          {"10.0.0.5", true, true},         {"100.64.1.1", true, true},
        {"100.128.0.1", false, false},    {"127.0.0.1", true, false},       {"127.255.0.9", true, false},
        {"169.254.1.1", true, true},      {"172.16.0.1", true, true},       {"172.32.0.1", false, false},
        {"192.0.0.8", true, true},        {"192.0.2.1", false, false},      {"192.168.1.1", true, true},
        {"198.18.0.1", true, true},       {"198.20.0.1", false, false},     {"198.51.100.7", false, false},
        {"203.0.113.9", false, false},    {"224.0.0.1", true, true},        {"255.255.255.255", true, true},
        {"8.8.8.8", false, false},        {"::", true, true},               {"::1", true, false},
        {"fe80::1", true, true},          {"febf::1", true, true},          {"fec0::1", false, false},
        {"fd00::1", true, true},          {"fc00::1", true, true},          {"ff02::1", true, true},
        {"64:ff9b::1.2.3.4", true, true}, {"64:ff9b:1::1", true, true},     {"::ffff:192.168.0.1", true, true},
        {"::ffff:127.0.0.1", true, false}, {"::ffff:8.8.8.8", false, false}, {"::8.8.8.8", false, false},
        {"::127.0.0.1", true, true},      {"::10.0.0.1", true, true},       {"2002:a00:1::", true, true},
        {"2002:7f00:1::5", true, true},   {"2002:808:808::1", false, false}, {"2607:f8b0::1", false, false},
    };
    for (const auto& c : cases) {
        auto ip = IpAddress::parse(c.ip);
        ASSERT_TRUE(ip) << c.ip;
        EXPECT_EQ(is_private_or_reserved_ip(*ip), c.refused) << c.ip;
        EXPECT_EQ(is_loopback_ip(*ip), c.refused && !c.refused_with_loopback_exempt) << c.ip;
    }
    EXPECT_FALSE(IpAddress::parse("1.2.3"));
    // Brackets belong to URL syntax, so they have to be removed before an address is parsed.
    EXPECT_FALSE(IpAddress::parse("[::1]"));
    EXPECT_EQ(IpAddress::parse("2001:DB8::1")->to_string(), "2001:db8::1");
}

TEST(NetGuard, PublicHttpHost) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: refused
        std::uint16_t port;
        bool literal;
    };
    const Case cases[] = {
        {"https://Maps.Google.com/x", "maps.google.com", 443, false},
        {"http://example.com./", "example.com", 80, false},
        {"http://example.com:8080/", "example.com", 8080, false},
        {"https://8.8.8.8/", "8.8.8.8", 443, true},
        {"https://[2607:f8b0::1]:444/", "2607:f8b0::1", 444, true},
        {"https://198.51.100.7/", "198.51.100.7", 443, true},
        {"http://LocalHost/", nullptr, 0, false},
        {"http://a.localhost/", nullptr, 0, false},
        {"http://printer.local/", nullptr, 0, false},
        {"http://metadata.google.internal/", nullptr, 0, false},
        {"http://10.1.2.3/", nullptr, 0, false},
        {"http://0x7f.1/", nullptr, 0, false},
        {"http://[::1]/", nullptr, 0, false},
        {"http://[::ffff:192.168.0.1]/", nullptr, 0, false},
        {"http://[fd00::1]/", nullptr, 0, false},
        {"ftp://example.com/", nullptr, 0, false},
        {"not a url", nullptr, 0, false},
    };
    for (const auto& c : cases) {
        auto out = public_http_host(c.url);
        if (c.host == nullptr) {
            EXPECT_FALSE(out) << c.url;
            continue;
        }
        ASSERT_TRUE(out) << c.url;
        EXPECT_EQ(out->host, c.host) << c.url;
        EXPECT_EQ(out->port, c.port) << c.url;
        EXPECT_EQ(out->literal.has_value(), c.literal) << c.url;
    }
}

TEST(NetGuard, SystemResolverKeepsItsTimeLimit) {
    // Address literals answer without any lookup on the network.
    auto resolver = make_system_resolver();
    for (const char* literal : {"127.0.0.1", "::1"}) {
        auto local = resolver->resolve(literal, std::chrono::seconds(5));
        ASSERT_TRUE(local) << local.error().message;
        // Loopback answers come back unfiltered: the resolver only looks up, and refusing
        // addresses is a separate step.
        EXPECT_EQ(*local, std::vector<IpAddress>{*IpAddress::parse(literal)});
    }
    auto none = resolver->resolve("127.0.0.1", std::chrono::milliseconds(0));
    // With a zero limit the lookup may still finish in time, so both outcomes are accepted and
    // only the error text is fixed.
    if (!none) {
        EXPECT_EQ(none.error().message, "name lookup timed out");
    }
}

}  // namespace
}  // namespace korvessa::util
