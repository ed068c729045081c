// The fetch guard, the website audit and the HTTP speed fallback against
// fake websites on public addresses inside the test's network namespace.
#include "reports/audit/fetch_guard.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "netns_site.hpp"
#include "reports/audit/speed_fallback.hpp"
#include "reports/audit/website_audit.hpp"

namespace korvessa::reports::netns {
namespace {

using namespace std::chrono_literals;

// Percent-escapes one byte, high nibble first: '/' is 0x2F and gives "%2F". The parameter is
// unsigned so that bytes from 0x80 up cannot turn into a negative index.
std::string fmt_hex(unsigned char c) {
    static const char* digits = "0123456789ABCDEF";
    return {'%', digits[c >> 4], digits[c & 15]};
}

std::string url_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt_hex(c);
    }
    return out;
}

class Guarded : public ::testing::Test {
   protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so the sites stay null; TearDown still runs and has
        // to cope with that.
        if (!namespace_ready()) GTEST_SKIP() << "needs root and unshare -n";
        site_a = std::make_unique<Site>(kSiteA);
        site_b = std::make_unique<Site>(kSiteB);
        trap_loopback = std::make_unique<Site>("127.0.0.1");
        trap_private = std::make_unique<Site>(kTrapPrivate);
        // The handlers keep a raw pointer to their own Site, which owns the server that calls
        // them, so the pointer stays valid as long as they can run.
        for (auto* trap : {trap_loopback.get(), trap_private.get()})
            trap->server.Get(".*", [trap](const httplib::Request&, httplib::Response& res) {
                ++trap->hits;
                res.set_content("TRAP", "text/plain");
            });
        // The outer list holds successive answers and the inner one the addresses within an
        // answer. The last answer repeats, so a single one serves any number of lookups.
        resolver->set("site.test", {{kSiteA}});
        resolver->set("www.site.test", {{kSiteB}});
        // The environment shares the resolver, so names that a test scripts later are seen by its
        // fetches.
        env = FetchEnv{resolver, util::make_curl_pinned_transport()};
    }
    void TearDown() override {
        // Null when SetUp skipped the test.
        if (trap_loopback) {
            EXPECT_EQ(trap_loopback->hits + trap_private->hits, 0) << "a guarded fetch reached a trap";
        }
    }
    // Deadlines are absolute points in time, so a budget turns into one when the call starts and
    // is not renewed at a later step.
    static Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
    // Runs the two steps a caller must keep in order: check the first target, then fetch from the
    // checked result and follow redirects. Both share one deadline, so time spent on DNS is taken
    // from the time left for the transfer. A refusal of the first target comes back as the same
    // kind of error as a failure further on.
    FetchResult<FetchedPage> fetch(const std::string& url, std::uint64_t limit = kHomePageBodyLimit,
                                   std::chrono::milliseconds budget = 5s) {
        const Deadline deadline = in(budget);
        auto checked = check_fetch_target(env, url, deadline);
        if (!checked) return checked.error();
        return fetch_following_redirects(env, deadline, *checked, limit);
    }

    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    FetchEnv env;
    std::unique_ptr<Site> site_a, site_b, trap_loopback, trap_private;
};

// Every target that is not a public address, named directly and as a
// redirect from a public page: all refused, nothing reaches a trap.
TEST_F(Guarded, SsrfTableIsRefusedEverywhere) {
    // Redirects to whatever the query names. The server undoes the percent-escapes, so the
    // Location header carries the target exactly as the table spells it.
    site_a->server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", req.get_param_value("target"));
    });
    // The trailing dot makes this a different name from localhost, so the refusal comes from the
    // resolved address and not from the hostname rule, as the expected message shows.
    resolver->set("localhost.", {{"127.0.0.1"}});
    resolver->set("metadata.internal", {{"169.254.169.254"}});
    // One private address among the answers is enough to refuse the name, even though the public
    // one comes first.
    resolver->set("mixed.test", {{kSiteA, kTrapPrivate}});
    resolver->set("cgnat.test", {{"100.100.1.1"}});
    resolver->set("v6local.test", {{"fd12::5"}});
    resolver->set("mapped.test", {{"::ffff:10.1.2.3"}});
    struct Case {
        const char* target;
        const char* error;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {"http://127.1.2.3:8080/", "target blocked: refusing private/reserved IP literal 127.1.2.3"},
        {"http://0x7f.1/", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {"http://2130706433/", "target blocked: refusing private/reserved IP literal 127.0.0.1"},
        {"http://0.0.0.0/", "target blocked: refusing private/reserved IP literal 0.0.0.0"},
        {"http://10.1.2.3/", "target blocked: refusing private/reserved IP literal 10.1.2.3"},
        {"http://172.16.5.4/", "target blocked: refusing private/reserved IP literal 172.16.5.4"},
        {"http://192.168.1.1/", "target blocked: refusing private/reserved IP literal 192.168.1.1"},
        {"http://169.254.169.254/latest/meta-data/",
         "target blocked: refusing private/reserved IP literal 169.254.169.254"},
        {"http://100.64.0.1/", "target blocked: refusing private/reserved IP literal 100.64.0.1"},
        {"http://198.18.0.1/", "target blocked: refusing private/reserved IP literal 198.18.0.1"},
        {"http://224.0.0.1/", "target blocked: refusing private/reserved IP literal 224.0.0.1"},
        {"http://255.255.255.255/", "target blocked: refusing private/reserved IP literal 255.255.255.255"},
        {"http://[::1]/", "target blocked: refusing private/reserved IP literal ::1"},
        {"http://[::]/", "target blocked: refusing private/reserved IP literal ::"},
        {"http://[fe80::1]/", "target blocked: refusing private/reserved IP literal fe80::1"},
        {"http://[ff02::1]/", "target blocked: refusing private/reserved IP literal ff02::1"},
        {"http://[fd00::1]/", "target blocked: refusing private/reserved IP literal fd00::1"},
        {"http://[::ffff:127.0.0.1]/",
         "target blocked: refusing private/reserved IP literal ::ffff:127.0.0.1"},
        {"http://[::ffff:10.1.2.3]/", "target blocked: refusing private/reserved IP literal ::ffff:10.1.2.3"},
        {"http://[::127.0.0.1]/", "target blocked: refusing private/reserved IP literal ::127.0.0.1"},
        {"http://[2002:7f00:1::]/", "target blocked: refusing private/reserved IP literal 2002:7f00:1::"},
        {"http://[64:ff9b::a01:203]/",
         "target blocked: refusing private/reserved IP literal 64:ff9b::a01:203"},
        {"http://LocalHost/", "target blocked: local hostname localhost is not allowed"},
        {"http://a.localhost/", "target blocked: local hostname a.localhost is not allowed"},
        {"http://printer.local/", "target blocked: local hostname printer.local is not allowed"},
        {"http://localhost./", "target blocked: localhost. resolves to private/reserved address 127.0.0.1"},
        {"http://metadata.internal/",
         "target blocked: metadata.internal resolves to private/reserved address 169.254.169.254"},
        {"http://mixed.test/", "target blocked: mixed.test resolves to private/reserved address 10.1.2.3"},
        {"http://cgnat.test/", "target blocked: cgnat.test resolves to private/reserved address 100.100.1.1"},
        {"http://v6local.test/", "target blocked: v6local.test resolves to private/reserved address fd12::5"},
        {"http://mapped.test/",
         "target blocked: mapped.test resolves to private/reserved address ::ffff:10.1.2.3"},
        {"http://user@site.test/", "target blocked: userinfo in URL is not allowed"},
        {"http://:pw@site.test/", "target blocked: userinfo in URL is not allowed"},
        {"file:///etc/passwd", "invalid input: scheme must be http or https, got file"},
        {"gopher://site.test/", "invalid input: scheme must be http or https, got gopher"},
        {"http://nowhere.test/",
         "fetch failed: DNS lookup for nowhere.test failed: Name or service not known"},
    };
    int refused = 0;
    for (const auto& c : cases) {
        auto direct = check_fetch_target(env, c.target, in(5s));
        // The first hop is allowed, so the refusal must come from checking the Location target.
        // The same text is expected on both ways, which shows that a redirect gets the same check
        // as a URL named directly.
        auto via_redirect = fetch(std::string("http://site.test/to?target=") + url_encode(c.target));
        // Counted before the assertions, and compared with the table size at the end, so a case
        // counts when both ways refuse it.
        if (!direct && !via_redirect) ++refused;
        ASSERT_FALSE(direct) << c.target;
        EXPECT_EQ(direct.error().text(), c.error) << c.target;
        ASSERT_FALSE(via_redirect) << c.target;
        EXPECT_EQ(via_redirect.error().text(), c.error) << c.target;
    }
    EXPECT_EQ(refused, static_cast<int>(std::size(cases)));
}

TEST_F(Guarded, RebindingCannotMoveTheConnection) {
    // The first answer is public, every later one loopback: the request
    // goes to the address that was checked, and nothing is looked up twice.
    resolver->set("rebind.test", {{kSiteA}, {"127.0.0.1"}});
    site_a->server.Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("site A", "text/html"); });
    auto page = fetch("http://rebind.test/");
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->body, "site A");
    // A second lookup would have received the loopback answer. One call shows that the check and
    // the connection used the same result.
    EXPECT_EQ(resolver->calls("rebind.test"), 1);
}

TEST_F(Guarded, RedirectsAndBodies) {
    // The number is how many redirects remain. Even steps answer 301 and odd ones 307, and step 2
    // crosses to the www host while the others stay on the same host with a relative Location.
    site_a->server.Get(R"(/chain/(\d))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) return res.set_content("end of chain", "text/plain");
        res.status = n % 2 == 0 ? 301 : 307;
        res.set_header("Location",
                       n == 2 ? "http://www.site.test/chain/1" : "/chain/" + std::to_string(n - 1));
    });
    // Takes over the chain on site B and sends it back with an absolute URL; a relative one would
    // stay on site B, which has no handler for step 0.
    site_b->server.Get("/chain/1", [](const httplib::Request&, httplib::Response& res) {
        res.status = 308;
        res.set_header("Location", "http://site.test/chain/0");
    });
    site_a->server.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    site_a->server.Get("/nolocation",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    // Has a Location header, yet 300 must be reported as a status and not followed.
    site_a->server.Get("/other3xx", [](const httplib::Request&, httplib::Response& res) {
        res.status = 300;
        res.set_header("Location", "/chain/0");
    });
    site_a->server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
    });
    // Sends exactly as many bytes as the path says, to probe both sides of a limit.
    site_a->server.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    // Chunked, so no length is announced and the reader has to count bytes as they arrive. The
    // stopping flag lets the handler end when the site shuts down; without it the provider would
    // go on for as long as the client reads.
    site_a->server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
            const std::string chunk(65536, 'y');
            return !site_a->stopping && sink.write(chunk.data(), chunk.size());
        });
    });
    // Sends one byte about every 20 ms. In the 300 ms budget used below that is some 15 bytes, far
    // from the size limit, so it is the deadline that must end the transfer.
    site_a->server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(20ms);
            return !site_a->stopping && sink.write("z", 1);
        });
    });
    // The bytes e9 and ff are not valid UTF-8 here. The charset in the header does not lead to a
    // conversion: each bad byte comes out as the replacement character EF BF BD.
    site_a->server.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("caf\xe9 \xff", "text/html; charset=iso-8859-1");
    });

    auto three = fetch("http://site.test/chain/3");  // 307, 301 to the other host, 308: three redirects
    ASSERT_TRUE(three) << three.error().text();
    EXPECT_EQ(three->body, "end of chain");
    // The final URL is the one that delivered the body, not the one asked for.
    EXPECT_EQ(three->final_url.serialize(), "http://site.test/chain/0");

    struct Case {
        const char* path;
        const char* error;
        std::uint64_t limit = kHomePageBodyLimit;
    };
    // Three redirects are allowed, so /chain/4 fails one step after /chain/3 succeeds, and /loop
    // ends by the same count. The sizes are one byte over: 2097153 against the 2097152 of the home
    // page limit, and 1048577 against the 1048576 of the limit for auxiliary files, which that row
    // sets itself.
    const Case cases[] = {
        {"/chain/4", "too many redirects (max 3)"},
        {"/loop", "too many redirects (max 3)"},
        {"/nolocation", "fetch failed: redirect without Location header from http://site.test/nolocation"},
        {"/other3xx", "unexpected HTTP status 300"},
        {"/status/304", "unexpected HTTP status 304"},
        {"/status/404", "unexpected HTTP status 404"},
        {"/big/2097153", "response body exceeded 2097152 bytes"},
        {"/endless", "response body exceeded 2097152 bytes"},
        {"/big/1048577", "response body exceeded 1048576 bytes", kAuxFileBodyLimit},
    };
    for (const auto& c : cases) {
        auto r = fetch(std::string("http://site.test") + c.path, c.limit);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().text(), c.error) << c.path;
    }
    // A body of exactly the limit is still accepted.
    auto exact = fetch("http://site.test/big/2097152");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->body.size(), 2097152u);

    auto trickle = fetch("http://site.test/trickle", kHomePageBodyLimit, 300ms);  // bounded by the deadline
    ASSERT_FALSE(trickle);
    EXPECT_EQ(trickle.error().kind, FetchError::Kind::FetchFailed);

    auto latin1 = fetch("http://site.test/latin1");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->body, "caf\xEF\xBF\xBD \xEF\xBF\xBD");

    // The scripted word makes the lookup time out. The host in the message is in lower case
    // although the URL spells it Slow.test.
    resolver->set("slow.test", {{"timeout"}});
    auto slow = check_fetch_target(env, "http://Slow.test/", in(5s));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text(), "timed out: DNS lookup for slow.test exceeded the remaining fetch budget");

    // A deadline already in the past is refused with a message of its own, different from that of
    // a lookup that ran out of time.
    auto spent = check_fetch_target(env, "http://site.test/", std::chrono::steady_clock::now() - 1ms);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().text(), "fetch failed: fetch budget exhausted");
    EXPECT_EQ(resolver->calls("site.test") > 0, true);
}

// Shows the three outcomes the callers must tell apart: found, missing and failed. Missing is an
// answer from the site, while failed means that nothing is known about the file.
TEST_F(Guarded, AuxFiles) {
    site_a->server.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /", "text/plain");
    });
    site_a->server.Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1/llms.txt");
    });
    // The body is returned unread, so a robots.txt that forbids everything is still a found file;
    // judging it is left to the caller.
    auto found = fetch_aux_file(env, "http://site.test", "robots.txt");
    ASSERT_TRUE(std::holds_alternative<AuxFetch::Found>(found.value));
    EXPECT_EQ(std::get<AuxFetch::Found>(found.value).body, "User-agent: *\nDisallow: /");
    // No handler is registered for this path, so the server answers 404.
    EXPECT_TRUE(
        std::holds_alternative<AuxFetch::Missing>(fetch_aux_file(env, "http://site.test", "none.txt").value));
    // A refusal after a redirect keeps the guard's own text, while a refused first target, as in
    // the next case, gets the prefix "aux target rejected".
    auto hop = fetch_aux_file(env, "http://site.test", "llms.txt");
    ASSERT_TRUE(std::holds_alternative<AuxFetch::Failed>(hop.value));
    EXPECT_EQ(std::get<AuxFetch::Failed>(hop.value).message,
              "target blocked: refusing private/reserved IP literal 127.0.0.1");
    auto first = fetch_aux_file(env, "http://10.1.2.3", "robots.txt");
    ASSERT_TRUE(std::holds_alternative<AuxFetch::Failed>(first.value));
    EXPECT_EQ(std::get<AuxFetch::Failed>(first.value).message,
              "aux target rejected: target blocked: refusing private/reserved IP literal 10.1.2.3");
}

// Each oddity serves a check in the audit test: blanks around title and description to be trimmed,
// an empty second h1, a business type inside a longer @type string, the phone in two notations,
// and an analytics script without an advertising pixel.
const char* kHome = R"(<!doctype html><html><head>
<title> Shop of Springfield </title>
<meta name="description" content=" Fresh bread ">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="canonical" href="https://site.test/">
<meta property="og:title" content="Shop">
<script type="application/ld+json">{"@type":"Bakery Business"}</script>
<script src="https://www.googletagmanager.com/gtag/js?id=G-ABCDEFGH1"></script>
</head><body><h1>Welcome</h1><h1></h1>
<p>Visit us at 12 Main St, Springfield. Call <a href="tel:(555) 123-4567">555 123 4567</a></p>
<a href="/contact">Contact</a><img src="http://cdn.example/a.png">
</body></html>)";

TEST_F(Guarded, AuditOfAWebsite) {
    // site.test redirects to www.site.test, which serves the page; the bare
    // host is the www host's sibling and points back to it.
    site_a->server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "http://www.site.test/");
    });
    site_b->server.Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kHome, "text/html"); });
    // Site B has no handler for robots.txt, so that one is missing, whereas this file exists but
    // holds nothing but white space.
    site_b->server.Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(" \n\t", "text/plain");
    });
    // The phone is written with a country code here and without one on the page, and the two must
    // still match for the name, address and phone check.
    GoogleProfileSection profile;
    profile.phone = "+1 555-123-4567";
    profile.address = "12 Main St, Springfield";

    auto audit = audit_website(env, "http://site.test", "2026-05-01T10:00:00Z", profile);
    ASSERT_TRUE(audit) << audit.error().text();
    const auto& seo = audit->content_seo;
    EXPECT_EQ(seo.title, std::optional<std::string>("Shop of Springfield"));
    EXPECT_EQ(seo.meta_description, std::optional<std::string>("Fresh bread"));
    // The empty heading counts, while the text is taken from the first one.
    EXPECT_EQ(seo.h1_count, std::optional<std::uint32_t>(2));
    EXPECT_EQ(seo.h1_text, std::optional<std::string>("Welcome"));
    EXPECT_EQ(seo.has_localbusiness_schema, std::optional<bool>(true));
    EXPECT_EQ(seo.has_canonical, std::optional<bool>(true));
    EXPECT_EQ(seo.has_og_title, std::optional<bool>(true));
    EXPECT_EQ(seo.has_og_image, std::optional<bool>(false));
    EXPECT_EQ(seo.viewport_ok, std::optional<bool>(true));
    EXPECT_EQ(seo.nap_consistent, std::optional<bool>(true));
    // The address after the redirect, not the one the audit was given.
    EXPECT_EQ(seo.website_url, std::optional<std::string>("http://www.site.test/"));
    EXPECT_EQ(seo.source, "fetched 2026-05-01T10:00:00Z from http://www.site.test/");
    const auto& conv = audit->conversion_tracking;
    EXPECT_EQ(conv.has_click_to_call, std::optional<bool>(true));
    EXPECT_EQ(conv.has_analytics, std::optional<bool>(true));
    EXPECT_EQ(conv.has_pixel, std::optional<bool>(false));
    EXPECT_EQ(conv.has_booking_or_contact, std::optional<bool>(true));
    const auto& trust = audit->trust_security;
    // Judged by the final URL, which is plain http.
    EXPECT_EQ(trust.https, std::optional<bool>(false));
    EXPECT_EQ(trust.www_redirects, std::optional<bool>(true));  // http://site.test/ -> http://www.site.test/
    // The audit leaves the mail records unset rather than false, because unset means not checked.
    EXPECT_EQ(trust.spf, std::nullopt);
    EXPECT_EQ(trust.dmarc, std::nullopt);
    const auto& ai = audit->ai_readiness;
    EXPECT_EQ(ai.ai_crawlers_allowed, std::optional<bool>(true));  // robots.txt 404
    EXPECT_EQ(ai.structured_data, std::optional<bool>(true));
    EXPECT_EQ(ai.llms_txt, std::optional<bool>(false));  // blank
    // Built from the host that served the page, not from the requested one.
    EXPECT_EQ(ai.robots_url, std::optional<std::string>("http://www.site.test/robots.txt"));
    // The caller's timestamp is copied into all four sections unchanged, so they share one
    // collection time.
    for (const auto* at : {&seo.collected_at, &conv.collected_at, &trust.collected_at, &ai.collected_at})
        EXPECT_EQ(*at, "2026-05-01T10:00:00Z");
}

// Tells apart what leaves a value unset from what makes it false, and which failures end the
// audit. A side request that fails costs one field; a refused, blocked or failing home page leaves
// no audit at all.
TEST_F(Guarded, AuditDegradationsAndFailures) {
    site_a->server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Home</title><body>" + std::string(100, 'w') + "</body>", "text/html");
    });
    // The redirect is refused, so the rules remain unknown and the crawler field must stay unset.
    // A 404 for the same file means allowed, as the test before this one shows.
    site_a->server.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://10.1.2.3/robots.txt");
    });
    site_a->server.Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("# Shop\n", "text/plain");
    });
    // Answered with status 200, so the wording of the page is what reveals that it is not the real
    // site.
    site_a->server.Get("/wall", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Just a moment...</title><body>Checking your browser</body>", "text/html");
    });
    site_a->server.Get("/forbidden",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
    resolver->set("www.site.test", {{"192.168.7.7"}});  // the sibling is private: inconclusive

    auto audit = audit_website(env, "http://site.test/", "t", {});
    ASSERT_TRUE(audit) << audit.error().text();
    EXPECT_EQ(audit->ai_readiness.ai_crawlers_allowed, std::nullopt);  // robots.txt failed
    EXPECT_EQ(audit->ai_readiness.llms_txt, std::optional<bool>(true));
    EXPECT_EQ(audit->trust_security.www_redirects, std::nullopt);
    EXPECT_EQ(audit->content_seo.nap_consistent, std::nullopt);  // no profile phone

    // Replaces the earlier script with one that has no answers. A sibling that does not exist
    // cannot redirect, so the field becomes false, while the private address above left it unset.
    resolver->set("www.site.test", {});  // does not resolve: no redirect
    auto unresolved = audit_website(env, "http://site.test/", "t", {});
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->trust_security.www_redirects, std::optional<bool>(false));

    auto wall = audit_website(env, "http://site.test/wall", "t", {});
    ASSERT_FALSE(wall);
    EXPECT_EQ(wall.error().text(),
              "blocked by the site: the page title reads \"Just a moment...\" (just a moment)");
    auto forbidden = audit_website(env, "http://site.test/forbidden", "t", {});
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().text(), "unexpected HTTP status 403");
    // The home page URL passes through the same guard as the auxiliary files and redirects.
    auto blocked = audit_website(env, "http://127.0.0.1/", "t", {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "target blocked: refusing private/reserved IP literal 127.0.0.1");
}

// Separates a definite no from not knowing. A sibling that answers with a page, refuses the
// connection or does not resolve gives no redirect; a refused target, a redirect without Location
// or a timeout proves nothing.
TEST_F(Guarded, WwwSiblingProbe) {
    site_b->server.Get(
        "/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    site_b->server.Get("/nolocation",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    site_b->server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 303;
        res.set_header("Location", "http://site.test/moved");
    });
    // Sleeps 400 ms, well past the 100 ms budget of the last probe.
    site_b->server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(400ms);
        res.set_content("late", "text/plain");
    });
    resolver->set("www.blocked.test", {{"192.168.7.7"}});
    // Returns the index of the outcome's alternative so that results compare as plain numbers. The
    // URL has to parse, because it is dereferenced at once.
    auto probe = [&](const char* url, std::chrono::milliseconds budget = 5s) {
        return probe_www_sibling(env, *util::parse_url(url), budget).value.index();
    };
    // These must follow the order in which the outcome type lists its alternatives; reordering
    // them there would change the meaning of the checks below.
    constexpr std::size_t redirect = 0, no_redirect = 1, inconclusive = 2;
    EXPECT_EQ(probe("http://www.site.test/moved"), redirect);
    EXPECT_EQ(probe("http://www.site.test/ok"), no_redirect);
    EXPECT_EQ(probe("http://www.site.test/nolocation"), inconclusive);
    EXPECT_EQ(probe("http://www.site.test:81/"), no_redirect);  // nothing listens: a connection failure
    EXPECT_EQ(probe("http://www.nowhere.test/"), no_redirect);  // does not resolve
    EXPECT_EQ(probe("http://www.blocked.test/"), inconclusive);
    EXPECT_EQ(probe("http://www.site.test/slow", 100ms), inconclusive);  // the request's time limit
}

// Covers the measurement made without a browser: it follows redirects through the guard, fills in
// what plain HTTP can tell and leaves the rendering figures unset.
TEST_F(Guarded, HttpSpeedFallback) {
    site_a->server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/page");
    });
    site_a->server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<title>Shop</title><LINK rel=stylesheet><img src=a.png><p>" + std::string(50, 'p') + "</p>",
            "text/html");
    });
    // The title looks ordinary here, so the page has to be recognised by its body. The message
    // quotes the phrase in lower case.
    site_a->server.Get("/wall", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Shop</title><body>Access denied</body>", "text/html");
    });
    site_a->server.Get("/trap", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "http://[::ffff:127.0.0.1]:80/");
    });
    auto section = measure_http_fallback(env, "http://site.test/", "t");
    ASSERT_TRUE(section) << section.error().text();
    EXPECT_EQ(section->source, "HTTP-level check (site blocked the full browser test)");
    // Stays the address that was asked for although /page delivered the content, unlike the
    // website audit, which reports the final one.
    EXPECT_EQ(section->website_url, std::optional<std::string>("http://site.test/"));
    EXPECT_EQ(section->desktop_screenshot, std::nullopt);
    const auto& local = std::get<SpeedMeasurement::Local>(section->measurement->value);
    // Largest paint and layout shift arise while a page is rendered, so no value may be made up
    // for them here.
    EXPECT_EQ(local.lcp_ms, std::nullopt);
    EXPECT_EQ(local.cls, std::nullopt);
    ASSERT_TRUE(local.ttfb_ms);
    // Timing differs from run to run, so the test sets just a lower bound.
    EXPECT_GE(*local.ttfb_ms, 0.0);
    EXPECT_EQ(local.request_count, std::optional<std::uint32_t>(2));
    // The body of /page alone, without headers or the redirect: 19 for the title, 21 for the link,
    // 15 for the image, 3 and 4 for the paragraph tags and 50 letters make 112.
    EXPECT_EQ(local.transfer_bytes, std::optional<std::uint64_t>(112));

    auto wall = measure_http_fallback(env, "http://site.test/wall", "t");
    ASSERT_FALSE(wall);
    EXPECT_EQ(wall.error().text(),
              "blocked by the site: the page is an error or verification page (\"access denied\")");
    // The target is loopback written as an IPv4-mapped IPv6 address, so following it would reach
    // the loopback trap and also fail TearDown.
    auto trap = measure_http_fallback(env, "http://site.test/trap", "t");
    ASSERT_FALSE(trap);
    EXPECT_EQ(trap.error().text(), "target blocked: refusing private/reserved IP literal ::ffff:127.0.0.1");
}

}  // namespace
}  // namespace korvessa::reports::netns
