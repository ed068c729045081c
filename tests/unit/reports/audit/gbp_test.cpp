// The business profile panel: the place address, the extraction of its facts
// from the panel HTML, and the read in a scripted page (consent, the panel
// wait and its deadline, the About tab, the page address).
#include "reports/audit/gbp.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

namespace korvessa::reports {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// White space around the id is removed first; then letters, digits and - . _ ~ stay and other
// bytes are escaped one at a time, so the two-byte é becomes %C3%A9. An empty id is not an error
// and gives the bare prefix.
TEST(MapsPlaceUrl, TrimsAndPercentEncodes) {
    scanner::browser::Endpoints ep;
    ep.maps_base_url = "https://maps.example";
    const std::string base = "https://maps.example/maps/place/?q=place_id:";
    EXPECT_EQ(maps_place_url(" \t ChIJ-a.b_c~9 \n", ep), base + "ChIJ-a.b_c~9");
    EXPECT_EQ(maps_place_url("a b/c:d+e\xC3\xA9", ep), base + "a%20b%2Fc%3Ad%2Be%C3%A9");
    EXPECT_EQ(maps_place_url("", ep), base);
}

// Decoding is a single pass, so &amp;amp; yields &amp; and is not decoded again. Numbers that are
// no valid character, such as the surrogate D800 or 4294967296, vanish. An upper-case X and &nbsp;
// are not recognised and stay as they are written.
TEST(PanelText, DecodesReferencesOnceAndCollapsesWhiteSpace) {
    struct Case {
        const char* in;
        const char* decoded;
    };
    const Case cases[] = {
        {"&#8211; &#x2013;", "\xE2\x80\x93 \xE2\x80\x93"},
        {"a&#xD800;b&#4294967296;c", "abc"},
        {"&#X41;", "&#X41;"},
        {"&amp;amp; &amp;lt;", "&amp; &lt;"},
        {"&lt;b&gt; &quot;q&quot; &#39;&apos;&#x27; &ndash;&mdash; &nbsp;",
         "<b> \"q\" ''' \xE2\x80\x93\xE2\x80\x94 &nbsp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_panel_entities(c.in), c.decoded) << c.in;
    // A real no-break space (C2 A0) collapses like other white space, while the text &nbsp;
    // remains. Removing a tag leaves no gap behind.
    EXPECT_EQ(clean_panel_text("  Joe&#39;s&nbsp;<b>Bar</b>\n\t and\xC2\xA0 more  "),
              "Joe's&nbsp;Bar and more");
    // Tags are stripped before references are decoded, so markup that was escaped in the page
    // survives as visible text. In the opposite order "<i>" would be lost.
    EXPECT_EQ(clean_panel_text("&lt;i&gt;kept"), "<i>kept");
    EXPECT_EQ(clean_panel_text("<b> </b>"), "");
}

// A panel in the shape of the Maps page, with the pieces the tests vary.
struct Panel {
    std::string name = "Joe's Plumbing";
    std::string rating = "4,6 stars";
    std::string reviews = "1,234 reviews";
    // Inserted just before the closing body tag, which lets a test add reviews, scripts or an
    // About tab without touching the fixed part.
    std::string extra;
    // The opening hours hold U+202F between number and AM or PM, as well as a "Copy open hours"
    // ending that must not reach the result. The literals are split after \xAF and \x93 because a
    // hex escape would otherwise swallow the following "A" or "5" as further hex digits.
    std::string html() const {
        return "<html><body><h1 class=\"DUwDvf lfPIob\">" + name +
               "</h1><div class=\"F7nice\"><span class=\"ceNzKf\" role=\"img\" aria-label=\"" + rating +
               " \"></span><span aria-label=\"" + reviews +
               "\">(1,234)</span></div>"
               "<button class=\"DkEaL\" jsaction=\"pane.wfvdle15.category\">Plumber</button>"
               "<button jsaction=\"pane.wfvdle15.category\"> Drainage  service </button>"
               "<button data-item-id=\"address\" aria-label=\"Address\"><div class=\"rogA2c\"><div "
               "class=\"Io6YTe "
               "fontBodyMedium\">12 Main St, Springfield</div></div></button>"
               "<a data-item-id=\"authority\" aria-label=\"Website\" "
               "href=\"https://joes.example/?a=1&amp;b=2\">site</a>"
               "<button data-item-id=\"phone:tel:+15550100\"><div class=\"Io6YTe fontBodyMedium\">(555) "
               "0100</div>"
               "</button>"
               "<tr><td aria-label=\"Monday, 8\xE2\x80\xAF"
               "AM\xE2\x80\x93"
               "5\xE2\x80\xAFPM, Copy open hours\"></td>"
               "<td aria-label=\"Tuesday, Closed, Copy open hours\"></td></tr>" +
               extra + "</body></html>";
    }
};

// Empty stars or text leave out the whole element instead of writing an empty one, so a test can
// check how a missing rating or missing text is read.
std::string review_block(const std::string& who, const std::string& stars, const std::string& text,
                         bool reply) {
    std::string b = "<div class=\"jftiEf fontBodyMedium\" aria-label=\"" + who + "\">";
    if (!stars.empty())
        b += "<span class=\"kvMYJc\" role=\"img\" aria-label=\"" + stars + " stars \"></span>";
    if (!text.empty()) b += "<span class=\"wiI7pd\">" + text + "</span>";
    if (reply) b += "<div class=\"CDe7pd\">Response from the owner</div>";
    return b + "</div>";
}

// Covers the fields that come from the HTML alone. The decimal comma in "4,6 stars" gives 4.6, but
// the comma in "1,234 reviews" separates thousands and gives 1234.
TEST(ExtractBusinessProfile, ReadsEveryField) {
    Panel p;
    p.extra = review_block("Ann &amp; Bo", "5", "Great<br>work", false) + review_block("Cy", "", "", true) +
              review_block("Di", "4,5", "ok", false) + review_block("Ed", "1", "bad", false);
    auto s = extract_business_profile(p.html());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->claimed, true);
    EXPECT_EQ(s->rating, 4.6);
    EXPECT_EQ(s->review_count, 1234);
    EXPECT_EQ(s->categories, (std::vector<std::string>{"Plumber", "Drainage service"}));
    EXPECT_EQ(s->primary_category, "Plumber");
    EXPECT_EQ(s->address, "12 Main St, Springfield");
    EXPECT_EQ(s->phone, "(555) 0100");
    EXPECT_EQ(s->website_url, "https://joes.example/?a=1&b=2");
    // The narrow spaces of the label come out as plain ones: "Monday, 8 AM–5 PM, Copy open hours"
    // splits into the day and "8 AM–5 PM".
    EXPECT_EQ(s->hours, (std::vector<HoursEntry>{{"Monday",
                                                  "8 AM\xE2\x80\x93"
                                                  "5 PM"},
                                                 {"Tuesday", "Closed"}}));
    // Four blocks go in and three come out: the sample keeps the first three in page order, so Ed
    // is missing.
    ASSERT_EQ(s->review_sample.size(), 3u);
    // The reviewer's name is decoded, but tags inside the review text are kept, as the <br> shows.
    // Missing stars give no rating, not zero.
    EXPECT_EQ(s->review_sample[0], (ReviewSampleItem{"Ann & Bo", 5.0, "Great<br>work", false}));
    EXPECT_EQ(s->review_sample[1], (ReviewSampleItem{"Cy", std::nullopt, "", true}));
    EXPECT_EQ(s->review_sample[2], (ReviewSampleItem{"Di", 4.5, "ok", false}));
    // These four stay unset here, because they depend on the About tab, the page address and the
    // caller's time; collect_business_profile fills them in.
    EXPECT_EQ(s->description, std::nullopt);
    EXPECT_EQ(s->panel_url, std::nullopt);
    EXPECT_EQ(s->collected_at, "");
    EXPECT_EQ(s->source, "");
}

TEST(ExtractBusinessProfile, EdgeCasesOfSingleFields) {
    // No name, or a name of tags and blanks only: no result at all.
    for (const char* name : {"", "<b> </b>"}) {
        Panel p;
        p.name = name;
        EXPECT_FALSE(extract_business_profile(p.html())) << name;
    }
    struct Case {
        const char* rating;
        const char* reviews;
        std::optional<double> want_rating;
        std::optional<std::int64_t> want_reviews;
    };
    // A rating has to start the label, so "Rated 4.6 stars" gives none. In review counts points
    // and commas are dropped, which turns "1,5" into 15. The twenty nines exceed the largest
    // 64-bit integer, about 9.2 * 10^18, and give no count instead of a wrapped one.
    const Case cases[] = {
        {"4.6 stars", "1.234 reviews", 4.6, 1234},
        {"4 stars", "1 review", 4.0, 1},
        {"Rated 4.6 stars", "1,5 reviews", std::nullopt, 15},
        {"4. stars", "99999999999999999999 reviews", 4.0, std::nullopt},
    };
    for (const auto& c : cases) {
        Panel p;
        p.rating = c.rating;
        p.reviews = c.reviews;
        auto s = extract_business_profile(p.html());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->rating, c.want_rating) << c.rating;
        EXPECT_EQ(s->review_count, c.want_reviews) << c.reviews;
    }
    // The unclaimed marker anywhere, in any case, even in a script.
    Panel unclaimed;
    unclaimed.extra = "<script>var t='OWN THIS BUSINESS?';</script>";
    EXPECT_EQ(extract_business_profile(unclaimed.html())->claimed, false);
    // A phone line with no shown text falls back to the tel: link, decoded only.
    const std::string bare =
        "<h1 class=\"DUwDvf\">X</h1><button data-item-id=\"phone:tel:1\"><div class=\"Io6YTe\"> "
        "</div></button>"
        "<a href=\"tel:+1 555&#45;0100 \">call</a>";
    // The fallback decodes &#45; to a hyphen but does not trim, so the trailing blank stays in the
    // phone. Categories and hours that are absent are null, while the review sample is an empty
    // list.
    auto s = extract_business_profile(bare);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->phone, "+1 555-0100 ");
    EXPECT_EQ(s->categories, std::nullopt);
    EXPECT_EQ(s->primary_category, std::nullopt);
    EXPECT_EQ(s->hours, std::nullopt);
    EXPECT_TRUE(s->review_sample.empty());
}

// The label must go on after "About": the word alone is not taken for the tab. The description is
// cleaned like other panel text, and one with nothing but blanks counts as absent.
TEST(AboutTab, DetectionAndDescription) {
    EXPECT_TRUE(has_about_tab("<button role=\"tab\" class=\"x\" aria-label=\"About Joe's\">"));
    EXPECT_FALSE(has_about_tab("<button role=\"tab\" aria-label=\"About\">"));
    EXPECT_EQ(extract_about_description("<div class=\"PYvSYb x\"> Family run\n since <b>1990</b> </div>"),
              "Family run since 1990");
    EXPECT_EQ(extract_about_description("<div class=\"PYvSYb\"> </div>"), std::nullopt);
    EXPECT_EQ(extract_about_description("<p>nothing</p>"), std::nullopt);
}

// The first quad has an area of exactly 1 and is skipped, and the second lacks the eight numbers
// of four corners. The third is 10 wide and 20 high, so its centre (15, 20) is returned.
TEST(ClickPoint, FirstQuadOfAreaOverOne) {
    EXPECT_EQ(click_point_from_quads(Json::parse("[[0,0,1,0,1,1,0,1],[1,2,3],[10,10,20,10,20,30,10,30]]")),
              (std::pair<double, double>{15, 20}));
    EXPECT_EQ(click_point_from_quads(Json::parse("[[0,0,1,0,1,1,0,1]]")), std::nullopt);
    EXPECT_EQ(click_point_from_quads(Json::parse("[]")), std::nullopt);
}

// ---- the read in a scripted page

class ScriptedPage final : public ProfilePage {
   public:
    // Records each call in order, so a test can compare the whole sequence of page operations and
    // notice a missing or extra one.
    std::vector<std::string> calls;
    Result<void> nav_result = Result<void>{};
    // A JSON null stands for "no consent button was clicked"; a text such as "Reject all" stands
    // for a click.
    Result<Json> consent = Json(nullptr);
    std::deque<Result<std::string>> contents;  // the last one repeats
    bool click_ok = true;
    Result<Json> href = Json("https://maps.example/maps/place/joe");
    // When set, each content() call moves this clock on by content_cost, which imitates a slow
    // page read.
    std::chrono::milliseconds* clock = nullptr;
    std::chrono::milliseconds content_cost{0};

    Result<void> navigate(const std::string& url) override {
        calls.push_back("navigate " + url);
        return nav_result;
    }
    Result<Json> evaluate(const std::string& expression) override {
        // The collector runs two scripts through evaluate. The one that reads the address is
        // recognised by location.href, and any other is answered as the consent script.
        if (expression.find("location.href") != std::string::npos) {
            calls.push_back("href");
            return href;
        }
        calls.push_back("consent");
        return consent;
    }
    Result<std::string> content() override {
        calls.push_back("content");
        if (clock) *clock += content_cost;
        // At least one entry must be set before content() is called, since front() on an empty
        // deque is undefined.
        auto r = contents.front();
        if (contents.size() > 1) contents.pop_front();
        return r;
    }
    bool click(const std::string& selector) override {
        calls.push_back("click " + selector);
        return click_ok;
    }
};

// Replaces sleeping and the clock together. A sleep returns at once but moves now forward, so a
// wait that polls until its deadline still ends. The lambdas hold a pointer to this object, which
// must therefore outlive the timings it hands out.
struct FakeTime {
    std::chrono::milliseconds now{0};
    std::vector<std::chrono::milliseconds> slept;
    ProfileTimings timings() {
        ProfileTimings t;
        t.sleep = [this](std::chrono::milliseconds d) {
            slept.push_back(d);
            now += d;
        };
        t.now = [this] { return std::chrono::steady_clock::time_point(now); };
        return t;
    }
};

// Has neither the heading nor the rating marker, so a read of it makes the collector go on
// waiting.
const std::string kWaiting = "<html><body>loading</body></html>";

Result<std::string> text(std::string s) {
    return Result<std::string>(boost::system::in_place_value, std::move(s));
}

// The full successful path. The contents are used in order: one read before the panel exists, the
// read that finds it, a second dump of the settled panel, and the page after the click on the
// About tab.
TEST(CollectBusinessProfile, ReadsThePanelAndItsAboutTab) {
    Panel p;
    p.extra = "<button role=\"tab\" aria-label=\"About Joe's Plumbing\">About</button>";
    ScriptedPage page;
    page.consent = Json("Reject all");
    page.contents = {text(kWaiting), text(p.html()), text(p.html()),
                     text("<div class=\"PYvSYb\">We fix pipes.</div>")};
    FakeTime t;
    auto s =
        collect_business_profile(page, "https://maps.example/q", "2026-01-02T03:04:05+00:00", t.timings());
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->description, "We fix pipes.");
    EXPECT_EQ(s->panel_url, "https://maps.example/maps/place/joe");
    EXPECT_EQ(s->collected_at, "2026-01-02T03:04:05+00:00");
    EXPECT_EQ(s->source, "scraped 2026-01-02T03:04:05+00:00 from Google Maps panel");
    EXPECT_EQ(s->rating, 4.6);
    // The waits are, in order, after navigation, after the consent click, between two panel reads,
    // before the second dump, and after the About click.
    EXPECT_EQ(t.slept, (std::vector<std::chrono::milliseconds>{1500ms, 1500ms, 500ms, 500ms, 800ms}));
    EXPECT_EQ(page.calls, (std::vector<std::string>{
                              "navigate https://maps.example/q", "consent", "content", "content", "content",
                              "click button[role=\"tab\"][aria-label^=\"About\"]", "content", "href"}));
}

TEST(CollectBusinessProfile, FailuresAndWhatIsIgnored) {
    Panel p;
    FakeTime t;
    {  // no consent click: no wait after it; no About tab: no click.
        ScriptedPage page;
        page.contents = {text(p.html())};
        auto s = collect_business_profile(page, "u", "c", t.timings());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->description, std::nullopt);
        // Exact only because this is the first block to use t; the next block adds its own waits
        // to the same record.
        EXPECT_EQ(t.slept, (std::vector<std::chrono::milliseconds>{1500ms, 500ms}));
    }
    {  // an About tab that cannot be clicked still succeeds
        Panel with_tab = p;
        with_tab.extra = "<button role=\"tab\" aria-label=\"About x\"></button>";
        ScriptedPage page;
        page.contents = {text(with_tab.html())};
        page.click_ok = false;
        auto s = collect_business_profile(page, "u", "c", t.timings());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->description, std::nullopt);
    }
    struct Case {
        const char* name;
        std::function<void(ScriptedPage&)> setup;
        // An empty text means the read is expected to succeed.
        std::string error;
    };
    // One case for each step that can fail, with the message that names the step. The consent
    // script is the exception: its failure does not stop the read. In "marker without name" the
    // rating element alone ends the wait, so the missing heading is reported as a markup change
    // and not as a timeout.
    const std::vector<Case> cases = {
        {"navigation", [](ScriptedPage& pg) { pg.nav_result = Error("net::ERR_NAME_NOT_RESOLVED"); },
         "browser error: navigation to u failed: net::ERR_NAME_NOT_RESOLVED"},
        {"content", [](ScriptedPage& pg) { pg.contents = {Result<std::string>(Error("gone"))}; },
         "browser error: page.content failed: gone"},
        {"re-dump",
         [&](ScriptedPage& pg) {
             // The first read finds the panel and the second one fails, which tells the re-dump
             // message apart from that of the waiting loop.
             pg.contents = {text(p.html()), Result<std::string>(Error("tab crashed"))};
         },
         "browser error: page.content re-dump failed: tab crashed"},
        {"never renders", [](ScriptedPage& pg) { pg.contents = {text(kWaiting)}; },
         "timed out: place panel did not render within 20s (consent overlay, removed listing, or markup "
         "change)"},
        {"marker without name",
         [](ScriptedPage& pg) { pg.contents = {text("<span class=\"ceNzKf\"></span>")}; },
         "browser error: panel rendered but the business name (h1.DUwDvf) was not found \xE2\x80\x94 markup "
         "change?"},
        {"href fails",
         [&](ScriptedPage& pg) {
             pg.contents = {text(p.html())};
             pg.href = Error("JS threw");
         },
         "browser error: location.href eval failed: JS threw"},
        {"href not text",
         [&](ScriptedPage& pg) {
             pg.contents = {text(p.html())};
             pg.href = Json(42);
         },
         "browser error: location.href decode failed: the address is not text"},
        {"consent script failing is ignored",
         [&](ScriptedPage& pg) {
             pg.contents = {text(p.html())};
             pg.consent = Error("JS threw");
         },
         ""},
    };
    for (const auto& c : cases) {
        ScriptedPage page;
        c.setup(page);
        // A new clock for each case, so the 20 seconds spent by "never renders" do not count
        // against the cases after it.
        FakeTime ft;
        auto s = collect_business_profile(page, "u", "c", ft.timings());
        if (c.error.empty()) {
            EXPECT_TRUE(s) << c.name;
        } else {
            ASSERT_FALSE(s) << c.name;
            EXPECT_EQ(s.error().text(), c.error) << c.name;
        }
    }
}

TEST(CollectBusinessProfile, DeadlineIsTestedOnlyAfterAReadThatFoundNothing) {
    Panel p;
    ScriptedPage page;
    FakeTime t;
    // Reads and sleeps move the same clock, so slow reads use up the 20 s limit as well.
    page.clock = &t.now;
    // Each read takes 7 s: reads at 1.5, 8.5+0.5..., the third read starts
    // before the deadline, ends after it, and finds the heading.
    page.content_cost = 7000ms;
    // The reads run from 1.5 to 8.5 s, from 9 to 16 s and from 16.5 to 23.5 s. The last ends past
    // the 20 s limit but holds the panel, so it counts; testing the deadline before looking at the
    // content would turn this into a timeout.
    page.contents = {text(kWaiting), text(kWaiting), text(p.html())};
    auto s = collect_business_profile(page, "u", "c", t.timings());
    ASSERT_TRUE(s) << s.error().text();
}

}  // namespace
}  // namespace korvessa::reports
