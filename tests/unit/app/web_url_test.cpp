/*
 * Checks is_web_url against two lists, one of texts a browser would open as an http or https
 * address and one of texts it would not.
 */
#include "app/web_url.hpp"

#include <gtest/gtest.h>

namespace korvessa::app {
namespace {

TEST(WebUrl, AcceptsWhatABrowserReadsAsAnHttpAddress) {
    // The less obvious ones follow the URL rules of browsers: in 0x7f.1 the last number fills the
    // remaining three bytes, which gives 127.0.0.1.
    const char* good[] = {
        "https://example.com",
        "http://example.com/path?q=1#frag",
        "HTTPS://Example.COM",
        "https://sub.example.co.uk:8443/x",
        "https:example.com",          // special schemes need no slashes
        "https:///example.com",       // extra slashes are skipped
        "https://user:pw@example.com",
        "https://münchen.de",          // IDNA
        "https://xn--mnchen-3ya.de",
        "http://127.0.0.1:1423/mcp",
        "http://0x7f.1",              // IPv4 in another notation
        "http://[::1]:80/",
        "http://[2001:db8::ff00:42:8329]",
        "http://[::ffff:192.168.0.1]",
        "https://example.com:",       // empty port: the default
        " https://example.com ",
        "https://exa\tmple.com",       // tabs and line breaks are dropped
    };
    for (const char* u : good) EXPECT_TRUE(is_web_url(u)) << u;
}

TEST(WebUrl, RefusesEverythingElse) {
    // A host whose last label is a number must be a valid IPv4 address, so example.123 fails like
    // 1.2.3.256. Port 99999 is above 65535, and %2F decodes to a slash, which a host may not
    // contain.
    const char* bad[] = {
        "",
        "example.com",
        "www.example.com/page",
        "ftp://example.com",
        "mailto:me@example.com",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "http://",
        "https:",
        "https://:443",
        "http://user@",
        "https://exa mple.com",
        "https://example.com:99999",
        "https://example.com:8o",
        "http://1.2.3.256",
        "http://1.2.3.4.5",
        "http://example.123",
        "http://[::1",
        "http://[1:2:3:4:5:6:7:8:9]",
        "http://a<b.com",
        "http://a%2Fb.com",
        "http://xn--a.com",          // broken punycode
        "1http://example.com",
    };
    // The text is printed on failure, because one loop covers the whole list.
    for (const char* u : bad) EXPECT_FALSE(is_web_url(u)) << u;
}

}  // namespace
}  // namespace korvessa::app
