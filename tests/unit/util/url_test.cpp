// Web addresses read the browsers' way: normalisation, hosts, relative
// references and query pairs.
#include "util/url.hpp"

#include <gtest/gtest.h>

namespace korvessa::util {
namespace {

TEST(Url, ParsesAndSerialisesLikeBrowsers) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://Maps.Google.COM/maps?q=1", "https://maps.google.com/maps?q=1"},
        {"  https://h/x \n", "https://h/x"},
        {"https://h", "https://h/"},
        {"https://maps.google.com:443/x", "https://maps.google.com/x"},
        {"http://h:8080/", "http://h:8080/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://3232235521/", "http://192.168.0.1/"},
        {"https://[::FFFF:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
        {"https://[fe80:0:0:0:0:0:0:1]/", "https://[fe80::1]/"},
        {"https://b\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
        {"https://h/a/./b/../c d", "https://h/a/c%20d"},
        {"https://h/a/%2e%2E/b", "https://h/b"},
        {"https:\\\\h\\a\\b", "https://h/a/b"},
        {"https://u:p@h/", "https://u:p@h/"},
        {"https://h/?q=a b'c#f g", "https://h/?q=a%20b%27c#f%20g"},
        {"https://h/maps/place/Joe's+Pizza/@1,2", "https://h/maps/place/Joe's+Pizza/@1,2"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
    };
    for (auto [in, out] : cases) {
        auto url = parse_url(in);
        ASSERT_TRUE(url) << in;
        EXPECT_EQ(url->serialize(), out) << in;
    }
}

TEST(Url, RefusesWhatBrowsersRefuse) {
    // Without a base, a web address needs a host, so extra slashes or a user name alone do not
    // help. Ports end at 65535, and the last part of a four-part address at 255.
    for (const char* in : {"", "no scheme", "https://", "https:///", "http://a b/", "https://h:99999/",
                           "https://h:8x/", "https://[::1/", "http://1.2.3.256/", "https://u@/"})
        EXPECT_FALSE(parse_url(in)) << in;
}

TEST(Url, PortsAndUserInformation) {
    auto u = parse_url("https://user@h:443/");
    ASSERT_TRUE(u);
    // A port equal to the scheme's default is not stored, so port is empty for 443; explicit_port
    // still records that the text had one.
    EXPECT_TRUE(u->explicit_port);
    EXPECT_FALSE(u->port);
    EXPECT_EQ(u->port_or_default(), 443);
    EXPECT_EQ(u->username, "user");
    // No colon after the user name means an absent password, not an empty one.
    EXPECT_FALSE(u->password);
    auto v = parse_url("http://h:81");
    EXPECT_EQ(v->port_or_default(), 81);
    EXPECT_FALSE(parse_url("https://h/")->explicit_port);
}

TEST(Url, ResolvesReferencesAgainstABase) {
    auto base = parse_url("https://maps.app.goo.gl/abc/def?old=1#frag");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"/new", "https://maps.app.goo.gl/new"},
        {"ghi", "https://maps.app.goo.gl/abc/ghi"},
        {"../up", "https://maps.app.goo.gl/up"},
        {"?x=1", "https://maps.app.goo.gl/abc/def?x=1"},
        {"#f", "https://maps.app.goo.gl/abc/def?old=1#f"},
        {"", "https://maps.app.goo.gl/abc/def?old=1"},
        {"//www.google.com/maps", "https://www.google.com/maps"},
        {"https:/same", "https://maps.app.goo.gl/same"},
        {"http://other/", "http://other/"},
        {"javascript:alert(1)", "javascript:alert(1)"},
    };
    // A relative path replaces what follows the last slash of /abc/def, so ghi gives /abc/ghi and
    // ../up gives /up. The base's fragment is never inherited, and its query survives only when
    // the reference has neither path nor query. With the base's own scheme, https:/same is read as
    // a path on the base's host.
    for (auto [ref, out] : cases) {
        auto url = parse_url(ref, &*base);
        ASSERT_TRUE(url) << ref;
        EXPECT_EQ(url->serialize(), out) << ref;
    }
    // Two slashes announce a new host, so an empty one is an error and does not fall back to the
    // base's host.
    EXPECT_FALSE(parse_url("//", &*base));
}

TEST(Url, FormPairs) {
    // Splitting comes before decoding, so the %3D stays inside the first value as an equals sign.
    // Empty pieces between ampersands are skipped, and a percent sign without two hex digits stays
    // as it is.
    auto pairs = parse_form_urlencoded("continue=https%3A%2F%2Fx%2Fmaps%3Fq%3D1&&a+b=c+d&flag&bad=%FF&pct=100%");
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(pairs, (std::vector<P>{{"continue", "https://x/maps?q=1"},
                                     {"a b", "c d"},
                                     {"flag", ""},
                                     {"bad", "\xEF\xBF\xBD"},
                                     {"pct", "100%"}}));
}

}  // namespace
}  // namespace korvessa::util
