// The home-page checks, robots.txt rules and blocked-page detection.
#include "reports/audit/page_checks.hpp"

#include <gtest/gtest.h>

#include "reports/audit/dns_mail.hpp"
#include "reports/audit/speed_browser.hpp"
#include "reports/audit/speed_fallback.hpp"
#include "reports/audit/website_audit.hpp"

namespace korvessa::reports {
namespace {

using S = WebsiteSelector;

// nullopt means that the element or attribute is not there; an empty string means that it is there
// but blank once trimmed. A report can then tell a missing title from an empty one.
TEST(PageChecks, ExtractionKeepsNullApartFromEmpty) {
    HtmlDocument none("<p>hi</p>");
    EXPECT_EQ(first_element_text(none, S::title), std::nullopt);
    EXPECT_EQ(first_element_attr(none, S::meta_description, "content"), std::nullopt);

    HtmlDocument doc(
        "<title> </title><meta name=description><meta name=description content=Second>"
        "<h1></h1><h1> Two <b>parts</b> </h1><h1>x</h1>"
        "<link rel=canonical href='  '><meta property='og:title' content='T'>");
    // The title holds one space, which is trimmed away, and the element still counts as present.
    EXPECT_EQ(first_element_text(doc, S::title), std::optional<std::string>(""));
    EXPECT_EQ(first_element_attr(doc, S::meta_description, "content"), std::nullopt);  // first one decides
    // Empty headings keep their place in the list, text from nested elements is joined, and the
    // outer spaces go.
    EXPECT_EQ(element_texts(doc, S::h1), (std::vector<std::string>{"", "Two parts", "x"}));
    EXPECT_EQ(first_element_attr(doc, S::canonical, "href"), std::optional<std::string>(""));
    EXPECT_EQ(first_element_attr(doc, S::og_title, "content"), std::optional<std::string>("T"));

    // Line breaks are trimmed from attribute values like spaces.
    HtmlDocument desc("<meta name=description content='  Hello \n'>");
    EXPECT_EQ(first_element_attr(desc, S::meta_description, "content"), std::optional<std::string>("Hello"));
}

TEST(PageChecks, TextsWordsAndTelLinks) {
    HtmlDocument doc(
        "<body>\n<script>var a = 1;</script><style>p{}</style>Hi\n"
        "<ul><li>Home</li><li>About</li></ul><a href='tel:+1 (555) 123-4567'>call</a></body>");
    // Script and style text is left out, but white space stays as written and nothing is put
    // between elements, so the two list items and the link run together.
    EXPECT_EQ(readable_text(doc), "\nHi\nHomeAboutcall");
    // script and style words count; adjacent elements run together
    EXPECT_EQ(count_body_words(doc), 5u);  // "var" "a" "=" "1;p{}Hi" "HomeAboutcall"
    // The address is returned as the page wrote it, with scheme and punctuation; reducing it to
    // digits is left to last_ten_digits.
    EXPECT_EQ(tel_link_addresses(doc), (std::vector<std::string>{"tel:+1 (555) 123-4567"}));
    // The number has eleven digits, 15551234567. Taking the last ten drops the country code, so
    // numbers written with and without it compare equal.
    EXPECT_EQ(last_ten_digits("tel:+1 (555) 123-4567"), std::optional<std::string>("5551234567"));
    // Nine digits are too few to compare, so the result is nullopt and not a shorter number.
    EXPECT_EQ(last_ten_digits("123456789"), std::nullopt);

    // Takes HTML text instead of a parsed document. The title is trimmed, and the text on both
    // sides of the skipped script is joined with the space it already had.
    auto tt = page_title_and_text("<title> Home </title><body>Hi<script>x()</script> there</body>");
    EXPECT_EQ(tt.title, "Home");
    EXPECT_EQ(tt.text, "Hi there");
}

TEST(PageChecks, Viewport) {
    // Of the two zoom directives, the one written first decides: a maximum-scale=5 before
    // user-scalable=no allows zoom, and the reverse order forbids it. A maximum scale of 1 counts
    // as no zoom while 2 is enough. Letter case and spaces around the equals sign do not matter.
    const std::pair<const char*, bool> cases[] = {
        {"width=device-width, initial-scale=1", true},
        {"maximum-scale=1", false},
        {"maximum-scale=1.0", false},
        {"maximum-scale=2", true},
        {"user-scalable=no", false},
        {"USER-SCALABLE = 0", false},
        {"maximum-scale=5, user-scalable=no", true},
        {"user-scalable=no, maximum-scale=5", false},
    };
    for (const auto& [content, ok] : cases)
        EXPECT_EQ(viewport_allows_zoom(std::string(content)), ok) << content;
    // A page without a viewport value fails the check, unlike one whose value merely says nothing
    // about zoom.
    EXPECT_FALSE(viewport_allows_zoom(std::nullopt));
}

// These checks take the page source as a string and do not parse it, so a tag, an attribute or a
// piece of script can each match.
TEST(PageChecks, PatternsOnTheRawSource) {
    EXPECT_TRUE(has_analytics("<div class=\"g-recaptcha\">"));
    EXPECT_TRUE(has_analytics("<script src=https://www.googletagmanager.com/gtag/js?id=G-ABC>"));
    EXPECT_FALSE(has_analytics("<p>G-123</p>"));
    // Either sign is enough, the call in a script or the address the script is loaded from. An
    // ordinary link to the site, two lines below, is not.
    EXPECT_TRUE(has_pixel("fbq('init', '1')"));
    EXPECT_TRUE(has_pixel("https://connect.facebook.net/en_US/fbevents.js"));
    EXPECT_FALSE(has_pixel("facebook.com/page"));
    EXPECT_TRUE(has_booking_or_contact("<FORM>"));
    EXPECT_TRUE(has_booking_or_contact("<link href='/Contact-us'>"));
    EXPECT_TRUE(has_booking_or_contact("<a href=\"/online-booking\">"));
    // The link's address decides, not its wording, so "Book now" leading to /about does not count.
    // <formula> shows that the form tag must match as a whole name.
    EXPECT_FALSE(has_booking_or_contact("<a href=\"/about\">Book now</a><formula>"));
    EXPECT_TRUE(has_mixed_content("<a href='http://other.example/'>"));
    EXPECT_FALSE(has_mixed_content("<a href='https://other.example/'> http://x"));
}

TEST(PageChecks, LocalBusinessSchema) {
    // The type need not be LocalBusiness itself: names such as ProfessionalService pass, in any
    // letter case, and one fitting entry in a list of types is enough. Plumber does not pass.
    // Nested @graph lists are searched, but a script whose outermost value is an array is not.
    const std::pair<const char*, bool> cases[] = {
        {R"({"@type":"Plumber"})", false},
        {R"({"@type":"HomeAndConstructionBusiness"})", true},
        {R"({"@type":["Thing","Restaurant"]})", true},
        {R"({"@graph":[{"@type":"WebSite"},{"@type":"LocalBusiness"}]})", true},
        {R"({"@graph":[{"@graph":[{"@type":"store"}]}]})", true},
        {R"([{"@type":"LocalBusiness"}])", false},
        {R"({"@type":"ProfessionalService"})", true},
    };
    for (const auto& [json, expected] : cases) {
        HtmlDocument doc(std::string("<script type=\"application/ld+json\">") + json + "</script>");
        EXPECT_EQ(find_local_business_schema(doc), expected) << json;
    }
    // A script that is not valid JSON is passed over, and the search goes on to the next one.
    HtmlDocument skip(
        "<script type=\"application/ld+json\">{oops</script>"
        "<script type=\"application/ld+json\">{\"@type\":\"Dentist Business\"}</script>");
    EXPECT_TRUE(find_local_business_schema(skip));
}

TEST(PageChecks, DeeplyNestedGraphsEndTheSearchWithoutRecursion) {
    // Each step of depth opens an object and an array, so depth 60 nests 121 levels with the
    // innermost object, and depth 100,000 nests 200,001.
    auto graph_page = [](std::size_t depth) {
        std::string json;
        for (std::size_t i = 0; i < depth; ++i) json += R"({"@graph":[)";
        json += R"({"@type":"LocalBusiness"})";
        for (std::size_t i = 0; i < depth; ++i) json += "]}";
        return "<script type=\"application/ld+json\">" + json + "</script>";
    };
    // Within the reader's nesting limit the deepest @graph is still searched...
    EXPECT_TRUE(find_local_business_schema(HtmlDocument(graph_page(60))));
    // ...beyond it the script counts as one that does not parse.
    EXPECT_FALSE(find_local_business_schema(HtmlDocument(graph_page(100'000))));
}

TEST(PageChecks, NapConsistency) {
    // The phone is compared by digits, so (555) 123-4567 matches 555.123.4567. For the address the
    // first two words, "12 main", are enough, which lets St and Street differ. They must match as
    // whole words, so "Maine" gives false.
    GoogleProfileSection p;
    p.phone = "(555) 123-4567";
    p.address = "12 Main St, Springfield";
    const std::string page = "Call 555.123.4567 at 12 Main Street";
    EXPECT_EQ(check_nap_consistency(p, {}, page), std::optional<bool>(true));
    EXPECT_EQ(check_nap_consistency(p, {}, "Call 555.123.4567 at 12 Maine Street"),
              std::optional<bool>(false));
    // The phone may come from a tel link instead of the page text; here the text holds the address
    // alone.
    EXPECT_EQ(check_nap_consistency(p, {"tel:5551234567"}, "12 main"), std::optional<bool>(true));
    // Both parts must agree. The address is found, but another phone number makes the answer
    // false.
    EXPECT_EQ(check_nap_consistency(p, {}, "12 main 555-999-0000"), std::optional<bool>(false));

    // From here on the profile has too little to compare: a one-word address, a nine-digit phone,
    // no address, a blank phone. Each gives nullopt, because false would report a mismatch that
    // nobody saw.
    auto single = p;
    single.address = "Springfield";
    EXPECT_EQ(check_nap_consistency(single, {}, page), std::nullopt);
    auto short_phone = p;
    short_phone.phone = "555-123-456";
    EXPECT_EQ(check_nap_consistency(short_phone, {}, page), std::nullopt);
    auto no_address = p;
    no_address.address.reset();
    EXPECT_EQ(check_nap_consistency(no_address, {}, page), std::nullopt);
    auto blank = p;
    blank.phone = "  ";
    EXPECT_EQ(check_nap_consistency(blank, {}, page), std::nullopt);
}

TEST(PageChecks, RobotsAiCrawlers) {
    // The answer is true only if none of the crawlers asked about is shut out of the whole site,
    // so blocking GPTBot alone gives false, while Disallow: /private or an empty Disallow shuts
    // nobody out. A crawler named in a group of its own ignores the * group, which is why the last
    // case, naming six of them, is true despite the general ban. Names match whole and in any
    // letter case, so GPTBot/1.0 is not gptbot.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"User-agent: GPTBot\nDisallow: /", false},
        {"User-agent: *\r\nDisallow: /", false},
        {"User-agent: *\nDisallow: /private", true},
        {"User-agent: GPTBot\nAllow: /\nUser-agent: *\nDisallow: /", false},
        {"User-agent: GPTBot\n# note\nDisallow: /", true},
        {"User-agent: GPTBot/1.0\nDisallow: /", true},
        {"User-agent: CCBot # the crawl\nDisallow: / # all", false},
        {"User-agent: gptbot\nDisallow: /\n\nUser-agent: gptbot\nAllow: /", false},
        {"User-agent: GPTBot\nDisallow:\n\nUser-agent: *\nDisallow: /", false},  // claudebot falls to *
        {"User-agent: *\nDisallow: /\n\nUser-agent: gptbot\nUser-agent: claudebot\nUser-agent: claude-web\n"
         "User-agent: google-extended\nUser-agent: perplexitybot\nUser-agent: ccbot\nAllow: /",
         true},
    };
    for (const auto& [text, allowed] : cases) EXPECT_EQ(robots_allows_ai_crawlers(text), allowed) << text;
}

TEST(BlockedPage, Detection) {
    struct Case {
        const char* title;
        std::string text;
        const char* error;  // nullptr: ordinary
    };
    // "request blocked" has 15 characters, so with 585 more the text has 600 and the page counts
    // as ordinary, while 599 is still short enough to be a block page. The title is looked at
    // before the text, as the "Just a moment..." case shows. Messages quote the title trimmed but
    // in its own letter case, and the matched phrase in lower case.
    const Case cases[] = {
        {"  Attention Required! | Shop  ", "x",
         "blocked by the site: the page title reads \"Attention Required! | Shop\" (attention required)"},
        {"403 FORBIDDEN", "", "blocked by the site: the page title reads \"403 FORBIDDEN\" (403 forbidden)"},
        {"", "Access denied",
         "blocked by the site: the page is an error or verification page (\"access denied\")"},
        {"Shop", "request blocked" + std::string(585, 'x'), nullptr},
        {"Shop", "request blocked" + std::string(584, 'x'),
         "blocked by the site: the page is an error or verification page (\"request blocked\")"},
        {"Just a moment...", "verify you are human",
         "blocked by the site: the page title reads \"Just a moment...\" (just a moment)"},
        {"", "", nullptr},
        {"Shop", "access-denied", nullptr},
    };
    for (const auto& c : cases) {
        auto e = detect_blocked_page(c.title, c.text);
        if (c.error == nullptr) {
            EXPECT_FALSE(e) << c.title;
        } else {
            ASSERT_TRUE(e) << c.title;
            EXPECT_EQ(e->text(), c.error);
        }
    }
    // The image and the script count through their src attribute and the link by its tag, which
    // makes three. The next line shows that "src =" in plain text adds nothing.
    EXPECT_EQ(count_resource_refs("<img SRC=a><link rel=x><script src=b></script>"), 3u);
    EXPECT_EQ(count_resource_refs("<p>src = x</p>"), 0u);
    // The argument is the deadline. The steady clock never runs backwards, so a deadline of now
    // has passed by the time it is compared.
    auto spent = remaining_probe_budget(std::chrono::steady_clock::now());
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().text(), "fetch failed: probe budget exhausted");
}

TEST(SpeedReading, PageReadingAndFigures) {
    // A status that is too large is cut to 65535, the most 16 bits hold, and a negative or
    // fractional one becomes 0. A title that is not a string becomes empty, so a bad field does
    // not cost the whole reading.
    auto r = page_reading_from_json(nlohmann::json{{"status", 70000}, {"title", 3}, {"text", "t"}});
    EXPECT_EQ(r.status, 65535);
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(page_reading_from_json(nlohmann::json{{"status", -1}}).status, 0);
    EXPECT_EQ(page_reading_from_json(nlohmann::json{{"status", 404.0}}).status, 0);

    EXPECT_EQ(check_page_reading(503, "", "")->text(), "unexpected HTTP status 503");
    // The status is fine here, but too little text is an error in itself; the 30 characters used
    // below are enough.
    EXPECT_EQ(check_page_reading(200, "Shop", " short ")->text(),
              "blocked by the site: the page rendered no readable content");
    // Status 0, which an unreadable status turns into, is not refused as 503 is, so the title and
    // text checks still run.
    EXPECT_EQ(check_page_reading(0, "JUST A MOMENT", std::string(30, 'x'))->text(),
              "blocked by the site: the page title reads \"JUST A MOMENT\" (just a moment)");
    EXPECT_FALSE(check_page_reading(0, "Shop", std::string(30, 'x')));

    // Negative values are treated differently: a cls of -1 becomes absent, but a byte count of -5
    // becomes 0. The request count is 2^32, one more than 32 bits hold, and is dropped rather than
    // wrapped to 0.
    auto f = perf_figures_from_json(nlohmann::json::parse(
        R"({"lcpMs":2100,"cls":-1,"ttfbMs":-0.0,"transferBytes":-5,"requestCount":4294967296})"));
    EXPECT_EQ(f.lcp_ms, std::optional<double>(2100.0));
    EXPECT_EQ(f.cls, std::nullopt);
    EXPECT_EQ(f.ttfb_ms, std::optional<double>(0.0));
    EXPECT_EQ(f.transfer_bytes, std::optional<std::uint64_t>(0));
    EXPECT_EQ(f.request_count, std::nullopt);
    auto g =
        perf_figures_from_json(nlohmann::json::parse(R"({"transferBytes":12.9,"requestCount":3,"cls":"0"})"));
    // The fraction is cut off, not rounded, so 12.9 bytes give 12. A number written as a string is
    // not converted, which leaves cls absent.
    EXPECT_EQ(g.transfer_bytes, std::optional<std::uint64_t>(12));
    EXPECT_EQ(g.request_count, std::optional<std::uint32_t>(3));
    EXPECT_EQ(g.cls, std::nullopt);
    EXPECT_EQ(perf_figures_from_json(nlohmann::json::array()), PerfFigures{});
}

TEST(WwwSibling, UrlsAndVerdicts) {
    // Dereferences without a check, so addresses added here must be ones that parse.
    auto url = [](const char* t) { return *util::parse_url(t); };
    // Path and query go and an unusual port stays. The line below drops port 443, the default for
    // https.
    EXPECT_EQ(site_origin(url("http://h.example:8080/shop?x=1")), "http://h.example:8080");
    EXPECT_EQ(site_origin(url("https://[2001:db8::1]:443/")), "https://[2001:db8::1]");
    // Only the host changes; port, path and query are carried over. If the host already starts
    // with www, in any letter case, the prefix is taken off instead.
    EXPECT_EQ(www_sibling_url(url("http://h.example:8080/shop?x=1"))->serialize(),
              "http://www.h.example:8080/shop?x=1");
    EXPECT_EQ(www_sibling_url(url("https://WWW.h.example/"))->serialize(), "https://h.example/");
    // A numeric address has no www form, so there is no sibling to probe.
    EXPECT_FALSE(www_sibling_url(url("http://8.8.8.8/")));
    EXPECT_FALSE(www_sibling_url(url("http://[2001:db8::1]/")));

    const auto final_url = url("https://www.h.example/");
    const auto sibling = url("https://h.example/");
    auto verdict = [&](WwwProbeOutcome o) { return www_redirect_verdict(o, sibling, final_url); };
    // True needs the redirect to lead to the final address itself, so the same host over http is
    // false. "/" is resolved against the sibling and leads back to it, also false. A target that
    // cannot be parsed and an inconclusive probe give nullopt, because neither says what the site
    // does.
    EXPECT_EQ(verdict({WwwProbeOutcome::Redirect{"https://www.h.example/"}}), std::optional<bool>(true));
    EXPECT_EQ(verdict({WwwProbeOutcome::Redirect{"http://www.h.example/"}}), std::optional<bool>(false));
    EXPECT_EQ(verdict({WwwProbeOutcome::Redirect{"/"}}), std::optional<bool>(false));
    EXPECT_EQ(verdict({WwwProbeOutcome::Redirect{"http://[bad"}}), std::nullopt);
    EXPECT_EQ(verdict({WwwProbeOutcome::NoRedirect{}}), std::optional<bool>(false));
    EXPECT_EQ(verdict({WwwProbeOutcome::Inconclusive{}}), std::nullopt);
}

TEST(DnsNames, ParentsAndTags) {
    // The final dot is dropped and then the first label. A parent must still contain a dot, so
    // example.com has none. No list of public suffixes is consulted: shop.co.uk gives co.uk.
    EXPECT_EQ(parent_domain("a.b.example.com."), std::optional<std::string>("b.example.com"));
    EXPECT_EQ(parent_domain("shop.co.uk"), std::optional<std::string>("co.uk"));
    EXPECT_EQ(parent_domain("a..b"), std::optional<std::string>(".b"));
    EXPECT_EQ(parent_domain("example.com"), std::nullopt);
    EXPECT_EQ(parent_domain("localhost"), std::nullopt);
    // Leading white space and letter case are ignored, and only the start of the record is
    // compared, which is why v=spf10 passes too. One matching record is enough.
    EXPECT_TRUE(has_spf_record({"x", " \tV=SPF1 -all"}));
    EXPECT_TRUE(has_spf_record({"v=spf10"}));
    EXPECT_FALSE(has_spf_record({"v=spf2", "spf1"}));
    EXPECT_TRUE(has_dmarc_record({"v=DMARC1; p=none"}));
    EXPECT_FALSE(has_dmarc_record({"v=dmarc"}));
}

TEST(FetchErrorText, Forms) {
    EXPECT_EQ(FetchError::too_many_redirects().text(), "too many redirects (max 3)");
    EXPECT_EQ(FetchError::body_too_large(2097152).text(), "response body exceeded 2097152 bytes");
    EXPECT_EQ(FetchError::unexpected_status(404).text(), "unexpected HTTP status 404");
    EXPECT_EQ(FetchError::timed_out("x").text(), "timed out: x");
    EXPECT_EQ(FetchError::browser("x").text(), "browser error: x");
}

}  // namespace
}  // namespace korvessa::reports
