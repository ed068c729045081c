// Maps links: the accepted hosts and links, coordinates read from link text,
// and the hop-by-hop resolution over an injected resolver and transport.
#include "util/link_resolver.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace korvessa::util {
namespace {

// The whole host has to match, so neither a Google prefix nor a Google suffix is enough. Country
// endings go by shape: google.de and google.co.uk pass, while google.deu has a letter too many and
// google.d1 holds a digit. The consent host passes under google.com but not under google.de.
TEST(MapsLink, HostAllowList) {
    const std::pair<const char*, bool> cases[] = {
        {"goo.gl", true},           {"app.goo.gl", true},          {"maps.app.goo.gl", true},
        {"google.com", true},       {"www.google.com", true},      {"maps.google.com", true},
        {"consent.google.com", true}, {"MAPS.Google.COM", true},   {"google.de", true},
        {"maps.google.de", true},   {"www.google.co.uk", true},    {"google.com.au", true},
        {"consent.google.de", false}, {"google.deu", false},       {"google.xn--p1ai", false},
        {"google.co", true},       {"google.com.", false},        {"maps.google.com.evil.com", false},
        {"evilgoogle.com", false},  {"google.com.au.evil", false}, {"x.maps.google.com", false},
        {"google.d1", false},       {"google..de", false},         {"8.8.8.8", false},
        {"googl.com", false},
    };
    for (auto [host, ok] : cases) EXPECT_EQ(is_google_maps_host(host), ok) << host;
}

TEST(MapsLink, AcceptedLinks) {
    const std::pair<const char*, bool> cases[] = {
        {"https://maps.app.goo.gl/AbC123", true},
        {"  https://www.google.com/maps/place/Joe/@1,2,3z \n", true},
        {"https://maps.google.com/?q=1,2", true},  // "//maps" holds "/maps"
        {"https://www.google.de/search?q=x&ref=/maps", true},
        {"https://www.google.com/search?q=pizza", false},
        {"http://maps.app.goo.gl/AbC", false},
        {"https://maps.app.goo.gl:443/AbC", false},
        {"https://user@maps.app.goo.gl/AbC", false},
        {"https://maps.app.goo.gl./AbC", false},
        {"https://evil.com/maps", false},
        {"HTTPS://WWW.GOOGLE.COM/MAPS", false},
        {"pizza near me", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(is_maps_link(text), ok) << text;
}

TEST(MapsLink, CoordinatesFromLinkText) {
    struct Case {
        const char* link;
        bool found;
        double lat = 0, lng = 0;
        // Null means that no name is expected. An empty place segment or one that is not valid
        // UTF-8 loses only the name; the coordinates still count.
        const char* name = nullptr;
    };
    // The rows fix the order of sources: the !3d/!4d pair beats the @ pair, so the first row gives
    // 40.7128 and not 40.1. A pair that cannot be read falls through to the next source, as
    // "@40.5,abc" does to ll. A readable pair out of range, such as "@91,10", ends the search with
    // nothing even though ll=1,2 follows, and so does q=pizza.
    const Case cases[] = {
        {"https://www.google.com/maps/place/Joe%27s+Pizza/@40.1,-74.1,17z/data=!3m1!4b1!3d40.7128!4d-74.006", true,
         40.7128, -74.006, "Joe's Pizza"},
        {"https://www.google.com/maps/@40.5,-73.5,15z", true, 40.5, -73.5, nullptr},
        {"https://www.google.com/maps/place/X/@40.5,-73.5", true, 40.5, -73.5, "X"},
        {"https://www.google.com/maps/@40.5,abc?ll=1,2", true, 1, 2, nullptr},
        {"https://www.google.com/maps/place/Y/data=!3d40.5!4dabc/@1.5,2.5,3z", true, 1.5, 2.5, "Y"},
        {"https://www.google.com/maps?q=40.7128,%20-74.0060", true, 40.7128, -74.006, nullptr},
        {"https://www.google.com/maps?q=pizza&ll=1,2", false},
        {"https://www.google.com/maps/@91,10,3z?ll=1,2", false},
        {"https://www.google.com/maps/@1e1,-2.5E0", true, 10, -2.5, nullptr},
        {"https://www.google.com/maps/@inf,1", false},
        {"https://www.google.com/maps/@+1,.5", true, 1, 0.5, nullptr},
        {"https://www.google.com/maps/@ 1,2", false},
        {"https://www.google.com/maps/place/%FF/@1,2", true, 1, 2, nullptr},
        {"https://www.google.com/maps/place//@1,2", true, 1, 2, nullptr},
        {"https://www.google.com/maps/place/A+B/maps/place/C/@1,2", true, 1, 2, "A B"},
        {"https://maps.app.goo.gl/AbC", false},
        // Consent wrappers: the continue link decides when it holds "/maps".
        {"https://consent.google.com/ml?continue=https%3A%2F%2Fwww.google.com%2Fmaps%2Fplace%2FCafe%2F%4012.5%2C-3.25",
         true, 12.5, -3.25, "Cafe"},
        {"https://consent.google.com/ml?continue=https%3A%2F%2Fwww.google.com%2Fsearch&ll=5,6", true, 5, 6, nullptr},
        {"https://consent.google.com/ml?continue=https%3A%2F%2Fwww.google.com%2Fmaps%2Fxyz&ll=5,6", false},
    };
    for (const auto& c : cases) {
        // The 3 is how many consent wrappers may be opened. A continue link holding "/maps"
        // replaces the outer link completely, so the last row finds nothing despite its ll=5,6; a
        // continue link without it leaves the outer link to be read.
        auto r = parse_maps_coordinates(c.link, 3);
        ASSERT_EQ(r.has_value(), c.found) << c.link;
        if (!r) continue;
        // Exact comparison is intended: the link's decimal text and the literal in the table must
        // round to the same double.
        EXPECT_EQ(r->latitude, c.lat) << c.link;
        EXPECT_EQ(r->longitude, c.lng) << c.link;
        EXPECT_EQ(r->place_name, c.name ? std::optional<std::string>(c.name) : std::nullopt) << c.link;
    }
}

TEST(MapsLink, ConsentNestingStopsAfterThreeLevels) {
    std::string link = "https://www.google.com/maps/@1,2";
    auto wrap = [](const std::string& inner) {
        std::string enc;
        for (char c : inner) {
            // Everything else is escaped, including the percent signs of an inner wrapper: %3A
            // becomes %253A, so each level needs exactly one decoding. The cast is needed because
            // isalnum is undefined for negative values.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')
                enc += c;
            else {
                // Room for the percent sign, two hex digits and the closing NUL.
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
                enc += buf;
            }
        }
        return "https://consent.google.com/maps?continue=" + enc;
    };
    std::string three = wrap(wrap(wrap(link)));
    EXPECT_TRUE(parse_maps_coordinates(three, 3));
    // With four wrappers and a limit of three, the innermost link stays escaped, so its "@1,2" is
    // still "%401%2C2" and does not read as coordinates.
    EXPECT_FALSE(parse_maps_coordinates(wrap(three), 3));
}

// The whole text has to be a number, with no blanks or leftovers. Infinity and NaN are read as
// such, so range checks fall to the caller: "@inf,1" above yields no coordinates. Underflow gives
// zero and is no error.
TEST(MapsLink, ReadsNumbersWhole) {
    EXPECT_EQ(read_decimal_number("-74.0060"), -74.006);
    EXPECT_EQ(read_decimal_number("5."), 5.0);
    EXPECT_TRUE(std::isinf(*read_decimal_number("-Infinity")));
    EXPECT_TRUE(std::isnan(*read_decimal_number("NaN")));
    EXPECT_EQ(read_decimal_number("1e-400"), 0.0);
    for (const char* bad : {"", " 1", "1 ", "1,5", "0x10", "1e", ".", "-", "1.2.3", "infinit"})
        EXPECT_FALSE(read_decimal_number(bad)) << bad;
}

// ---------------------------------------------------------------- resolution

struct FakeResolver : HostResolver {
    // The call is recorded before the answer is looked up, so failed lookups count too. A host
    // without an entry gives an error, while one with an empty list succeeds with no addresses;
    // the tests use both.
    Result<std::vector<IpAddress>> resolve(const std::string& host, std::chrono::milliseconds limit) override {
        lookups.push_back(host);
        limits.push_back(limit);
        auto it = answers.find(host);
        if (it == answers.end()) return Error("name lookup failed: Name or service not known");
        std::vector<IpAddress> out;
        // Scripted answers must be address literals that parse accepts, because the result is
        // dereferenced directly.
        for (const auto& a : it->second) out.push_back(*IpAddress::parse(a));
        return out;
    }
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> lookups;
    std::vector<std::chrono::milliseconds> limits;
};

// Replies are keyed by the full URL, and a URL without one fails like a refused connection, so a
// walk that strays ends in an error. Whole requests are kept so that tests can inspect the
// addresses passed along.
struct FakeTransport : PinnedTransport {
    Result<PinnedResponse> get_head(const PinnedRequest& r) override {
        requests.push_back(r);
        auto it = replies.find(r.url);
        if (it == replies.end()) return Error("Could not connect to server");
        return it->second;
    }
    std::map<std::string, PinnedResponse> replies;
    std::vector<PinnedRequest> requests;
};

// The services hold the same fake objects as the fixture's pointers, so answers and replies
// changed in the middle of a test take effect on the next call. GoogleTest builds a new fixture
// for each test, so nothing carries over.
class LinkResolution : public ::testing::Test {
protected:
    LinkResolution() {
        services.resolver = resolver;
        services.transport = transport;
        // The two limits differ on purpose, so a mix-up between request and lookup timeouts would
        // show.
        services.request_timeout = std::chrono::milliseconds(1234);
        services.lookup_timeout = std::chrono::milliseconds(567);
        for (const char* h : {"maps.app.goo.gl", "www.google.com", "consent.google.com", "maps.google.com"})
            resolver->answers[h] = {"142.250.1.1", "2607:f8b0::1"};
    }
    // Scripting the same URL again overwrites its earlier reply, which the hop limit test relies
    // on.
    void redirect(const std::string& from, std::string location, int status = 302) {
        transport->replies[from] = PinnedResponse{status, std::move(location), {}, 0};
    }
    std::string error(const std::string& link) {
        auto r = resolve_maps_link(link, services);
        EXPECT_FALSE(r) << link;
        // An unexpected success returns an empty string, so the caller's comparison fails too and
        // error() is not called on a success.
        return r ? std::string() : r.error().message;
    }

    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    LinkResolverServices services;
};

TEST_F(LinkResolution, FollowsARelativeRedirectPinnedToTheCheckedAddresses) {
    redirect("https://maps.app.goo.gl/AbC", "/maps/place/Joe%27s+Pizza/data=!3d40.7!4d-74.0");
    // The redirect target is on the same host: no coordinates would be in
    // the short link, so the walk must have requested it exactly once.
    auto r = resolve_maps_link("  https://maps.app.goo.gl/AbC\n", services);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->latitude, 40.7);
    EXPECT_EQ(r->place_name, "Joe's Pizza");
    // One request is enough because the coordinates are read from the redirect target's text, and
    // that target is not fetched.
    ASSERT_EQ(transport->requests.size(), 1u);
    const auto& req = transport->requests[0];
    EXPECT_EQ(req.host, "maps.app.goo.gl");
    EXPECT_EQ(req.port, 443);
    EXPECT_EQ(req.user_agent, kMapsLinkUserAgent);
    EXPECT_EQ(req.user_agent.size(), 107u);
    EXPECT_EQ(req.timeout, std::chrono::milliseconds(1234));
    // The request carries the very addresses that were checked, in order, so the transport needs
    // no second lookup that could answer differently.
    EXPECT_EQ(req.addresses, (std::vector<IpAddress>{*IpAddress::parse("142.250.1.1"),
                                                     *IpAddress::parse("2607:f8b0::1")}));
    EXPECT_EQ(resolver->lookups, (std::vector<std::string>{"maps.app.goo.gl"}));
    EXPECT_EQ(resolver->limits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(567)}));
}

TEST_F(LinkResolution, HopRefusals) {
    struct Case {
        const char* location;
        std::string_view text;
    };
    const Case cases[] = {
        {"http://www.google.com/maps/@1,2", kNotHttps},
        {"https://www.google.com:8443/maps/@1,2", kExplicitPort},
        {"https://www.google.com:443/maps/@1,2", kExplicitPort},
        {"https://u:p@www.google.com/maps/@1,2", kCredentials},
        {"https://evil.example/maps/@1,2", kForeignHost},
        {"//evil.example/maps/@1,2", kForeignHost},
        {"javascript:alert(1)", kNotHttps},
        {"https://[::1", "the Maps link redirected somewhere unreadable"},
    };
    for (const auto& c : cases) {
        transport->replies.clear();
        redirect("https://maps.app.goo.gl/AbC", c.location);
        EXPECT_EQ(error("https://maps.app.goo.gl/AbC"), c.text) << c.location;
        // Most targets hold readable coordinates, such as evil.example/maps/@1,2, so the error
        // also shows that a target is tested before its text is searched.
        EXPECT_EQ(transport->requests.size(), 1u) << "the target is tested before any request: " << c.location;
        transport->requests.clear();
    }
}

TEST_F(LinkResolution, RefusesHostsWithoutOnlyPublicAnswers) {
    // One private address beside a public one is enough to refuse the host, since a connection
    // could pick either. The last row is a lookup that succeeds with no addresses.
    for (std::vector<std::string> answers : std::vector<std::vector<std::string>>{
             {"127.0.0.1"}, {"10.0.0.5"}, {"100.64.1.1"}, {"fe80::1"}, {"224.0.0.9"}, {"250.1.2.3"},
             {"142.250.1.1", "192.168.1.1"}, {}}) {
        resolver->answers["maps.app.goo.gl"] = answers;
        EXPECT_EQ(error("https://maps.app.goo.gl/AbC"), kNotPublic) << (answers.empty() ? "none" : answers.back());
    }
    // Without an entry the lookup itself fails. The caller gets the same text as for a private
    // address, not the resolver's message.
    resolver->answers.erase("maps.app.goo.gl");
    EXPECT_EQ(error("https://maps.app.goo.gl/AbC"), kNotPublic);
    EXPECT_TRUE(transport->requests.empty());

    // A later hop is checked the same way.
    resolver->answers["maps.app.goo.gl"] = {"142.250.1.1"};
    resolver->answers["www.google.com"] = {"10.1.1.1"};
    // This target holds no coordinates, so the walk has to go on to it. Its host then fails the
    // address check, and the only request sent is the one to the short link.
    redirect("https://maps.app.goo.gl/AbC", "https://www.google.com/maps/x");
    EXPECT_EQ(error("https://maps.app.goo.gl/AbC"), kNotPublic);
    EXPECT_EQ(transport->requests.size(), 1u);
}

TEST_F(LinkResolution, AtMostFiveRequests) {
    for (int i = 0; i < 7; ++i)
        redirect("https://maps.app.goo.gl/h" + std::to_string(i), "/h" + std::to_string(i + 1));
    // Replaces the reply for h4. The requests for h0 to h4 use up all five, and the coordinates in
    // the fifth reply's target are found without a sixth.
    redirect("https://maps.app.goo.gl/h4", "/h5?ll=1,2");
    auto r = resolve_maps_link("https://maps.app.goo.gl/h0", services);
    ASSERT_TRUE(r) << "the fifth target's text is still searched";
    EXPECT_EQ(transport->requests.size(), 5u);

    transport->requests.clear();
    redirect("https://maps.app.goo.gl/h4", "/h5");
    // Now the coordinates appear only in the reply for h5, which would take a sixth request to
    // see.
    redirect("https://maps.app.goo.gl/h5", "/h6?ll=1,2");
    EXPECT_EQ(error("https://maps.app.goo.gl/h0"), kNoCoordinates);
    EXPECT_EQ(transport->requests.size(), 5u);
}

TEST_F(LinkResolution, EndsOnAResponseWithoutAUsableLocation) {
    transport->replies["https://maps.app.goo.gl/a"] = PinnedResponse{302, std::nullopt, {}, 0};
    EXPECT_EQ(error("https://maps.app.goo.gl/a"), kNoCoordinates);
    // The location holds a control character, so it is not used at all, even though "@1,2" could
    // be read from it.
    redirect("https://maps.app.goo.gl/b", "/maps/@1,2\x01");
    EXPECT_EQ(error("https://maps.app.goo.gl/b"), kNoCoordinates);
    redirect("https://maps.app.goo.gl/c", "/maps/@3,4", 200);
    auto r = resolve_maps_link("https://maps.app.goo.gl/c", services);
    ASSERT_TRUE(r) << "a Location on a 200 is followed";
    EXPECT_EQ(r->latitude, 3);
    EXPECT_EQ(transport->requests.size(), 3u);
}

TEST_F(LinkResolution, ConsentPagesAndFailures) {
    // The consent page has no scripted reply, so this works only if the coordinates come from its
    // continue value. The & ends that value, and %40 decodes to the @ sign.
    redirect("https://maps.app.goo.gl/c",
             "https://consent.google.com/ml?continue=https://www.google.com/maps/place/Cafe/%4010.5,20.25&gl=DE");
    auto r = resolve_maps_link("https://maps.app.goo.gl/c", services);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->latitude, 10.5);
    EXPECT_EQ(r->place_name, "Cafe");

    EXPECT_EQ(error("https://maps.app.goo.gl/unknown"), "could not open the Maps link: Could not connect to server");
    EXPECT_EQ(error("not a link"), "the Maps link is not a valid URL");
    // The starting link has to pass the same scheme test as a redirect target and fails with the
    // same text.
    EXPECT_EQ(error("http://maps.app.goo.gl/x"), kNotHttps);
}

}  // namespace
}  // namespace korvessa::util
