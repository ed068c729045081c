// Hostile home pages: the parser gets ordinary pages as fetched and a
// flattened page for the ones whose nesting would cost it time or memory
// without bound; either way the checks still read the page.
#include "reports/audit/html_bounds.hpp"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reports/audit/page_checks.hpp"

namespace korvessa::reports {
namespace {

// The root counts as depth 1, and text and comment nodes are counted along with elements. Both
// figures stay 0 for a document without a root.
struct HtmlTreeShape {
    std::size_t depth = 0;
    std::size_t nodes = 0;
};

// Walks the tree with its own stack of node and depth pairs instead of recursion, so a page that
// did parse thousands deep would fail the depth check and not overflow the test's call stack.
HtmlTreeShape html_tree_shape(const HtmlDocument& doc) {
    HtmlTreeShape shape;
    std::vector<std::pair<const GumboNode*, std::size_t>> pending;
    if (doc.root() != nullptr) pending.emplace_back(doc.root(), 1);
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        ++shape.nodes;
        shape.depth = std::max(shape.depth, depth);
        // GumboNode keeps its payload in a union. Children may be read through v.element just for
        // these two types; text and comment nodes hold v.text there, so they are counted and then
        // left.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboVector& kids = node->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i)
            pending.emplace_back(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
    }
    return shape;
}

std::string repeated_html(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Puts the loop index between the two parts, so "<b id=" and ">" give <b id=0><b id=1> and so on.
// The difference matters: the HTML standard keeps at most three identical entries in the list of
// formatting elements to reopen, while elements with differing attributes all stay on it.
std::string numbered_html(const std::string& before, const std::string& after, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += before + std::to_string(i) + after;
    return out;
}

// What the checks read comes first; the hostile part follows.
std::string page_around(const std::string& body) {
    // The title, description, schema type, heading and phone link are the values the first test
    // below looks for, so change them together. The body stands last because an unclosed element
    // in it may swallow whatever follows.
    return "<!doctype html><html><head><title>Bakery</title><meta name=description content='Bread'>"
           "<script type=\"application/ld+json\">{\"@type\":\"LocalBusiness\"}</script></head><body>"
           "<h1>Fresh bread</h1><a href='tel:5551234567'>call</a>" +
           body + "</body></html>";
}

// The body is a function so that each large string is built when its shape is tried, not all of
// them at once. The name is what a failed check prints.
struct HostileShape {
    const char* name;
    std::function<std::string()> body;
};

// Each one nests thousands deep, or makes the parser reopen formatting
// elements at every text, when given to the parser as written.
std::vector<HostileShape> hostile_shapes() {
    // In the reopening shape, 60 differing <i> elements are still open when their div closes, so
    // the text in each of the 3000 later divs would bring all 60 back: about 180,000 elements. The
    // last three shapes catch a reader that skips too much. A style in svg or select does not
    // start raw text as it does in the body, and a CDATA section outside svg is a comment ending
    // at the first ">", so 4999 of its 5000 divs are real tags.
    return {
        {"nested div", [] { return repeated_html("<div>", 5000); }},
        {"nested b", [] { return repeated_html("<b>", 5000); }},
        {"nested b, each different", [] { return numbered_html("<b id=", ">", 5000); }},
        {"nested font", [] { return repeated_html("<font color=red>", 5000); }},
        {"nested tables", [] { return repeated_html("<table><tr><td>", 2000); }},
        {"b around div", [] { return repeated_html("<b><div>", 3000); }},
        {"misnested b and div", [] { return repeated_html("<b><div></b>", 3000); }},
        {"formatting reopened at every text",
         [] { return "<div>" + numbered_html("<i class=", ">", 60) + "</div>" + repeated_html("<div>x</div>", 3000); }},
        {"divs after a style in svg", [] { return "<svg><style>" + repeated_html("<div>", 5000); }},
        {"divs after a style in select", [] { return "<select><style></select>" + repeated_html("<div>", 5000); }},
        {"divs in a CDATA section outside svg", [] { return "<![CDATA[" + repeated_html("<div>", 5000) + "]]>"; }},
    };
}

// Measures the tree that was finally built, whichever way the page was parsed. Staying small is
// not enough: an empty document would also pass the two bounds, so the five reads after them show
// that the content survived.
TEST(PageChecksBounds, HostilePagesParseShallowAndKeepWhatTheChecksRead) {
    for (const auto& shape : hostile_shapes()) {
        const std::string page = page_around(shape.body());
        HtmlDocument doc(page);
        const HtmlTreeShape tree = html_tree_shape(doc);
        EXPECT_LE(tree.depth, 300u) << shape.name;
        EXPECT_LE(tree.nodes, 40'000u) << shape.name;
        EXPECT_EQ(first_element_text(doc, WebsiteSelector::title), std::optional<std::string>("Bakery")) << shape.name;
        EXPECT_EQ(first_element_attr(doc, WebsiteSelector::meta_description, "content"),
                  std::optional<std::string>("Bread"))
            << shape.name;
        const auto h1 = element_texts(doc, WebsiteSelector::h1);
        // An assertion rather than an expectation, because front() on an empty vector is
        // undefined. It ends the whole test, so the shapes after a failing one are not tried.
        ASSERT_FALSE(h1.empty()) << shape.name;
        EXPECT_EQ(h1.front(), "Fresh bread") << shape.name;
        const auto tel = tel_link_addresses(doc);
        ASSERT_FALSE(tel.empty()) << shape.name;
        EXPECT_EQ(tel.front(), "tel:5551234567") << shape.name;
        EXPECT_TRUE(find_local_business_schema(doc)) << shape.name;
    }
}

TEST(PageChecksBounds, HostileShapesAreFlattened) {
    std::vector<HostileShape> shapes = hostile_shapes();
    // A single element, so neither depth nor node count gives it away; the cost lies in the
    // attributes of one tag.
    shapes.push_back({"thousands of attributes on one tag", [] { return "<div " + numbered_html("a", "=1 ", 5000) + ">"; }});
    // Each <p> closes the one before it, so this page stays shallow and goes over on the number of
    // elements alone.
    shapes.push_back({"more elements than the budget", [] { return repeated_html("<p>", 200'000); }});
    shapes.push_back({"a tag cut off after thousands of attributes", [] { return "<div " + numbered_html("a", "=1 ", 5000); }});
    for (const auto& shape : shapes) {
        HtmlDocument doc(page_around(shape.body()));
        EXPECT_EQ(doc.how(), HtmlParse::flattened) << shape.name;
    }
    // Within the depth budget, end tags that each scan the whole stack add up.
    const std::string scans = repeated_html("<div>", 250) + repeated_html("</li>", 4000);
    EXPECT_TRUE(html_within_budget(scans));
    HtmlBudget budget;
    budget.max_scan_work = 500'000;
    EXPECT_FALSE(html_within_budget(scans, budget));
}

// The counterpart of the hostile shapes: flattening loses structure, so pages with ordinary sloppy
// markup must not trigger it.
TEST(PageChecksBounds, OrdinaryPagesParseAsFetched) {
    // One card makes 16 nodes, counting its texts and the line break after it, so this page has
    // about 32,000 nodes and is large without being deep.
    std::string cards;
    for (int i = 0; i < 2000; ++i)
        cards += "<div class=card><h2>Item " + std::to_string(i) + "</h2><p>Fresh <b>bread</b>, rolls<br>and <i>cakes" +
                 "</i>.</p><a href=\"/p/" + std::to_string(i) + "\"><img src=x.jpg></a></div>\n";
    // Most entries leave out end tags or close them in the wrong order, so a depth count that
    // ignored implied closing would be far too high. In the last one a new <button> closes the
    // open one, and a new <li> closes the previous <li> even with a div open inside it, so 3000
    // repeats do not nest 3000 deep. The 200 nested divs stay just within the allowed depth.
    const std::string pages[] = {
        cards,
        "<ul><li>one<li>two<li>three</ul><ol><li><p>a<p>b</ol><dl><dt>t<dd>d<dt>u<dd>e</dl>",
        "<table><tr><td>a<td>b<tr><td>c</table><table><thead><tr><th>h<tbody><tr><td>x</td></tr></table>",
        "<p><b>bold <i>both</b> italic</i> plain</p><a href=1>one<a href=2>two</a><font color=red><p>x</font>",
        "<svg viewBox='0 0 1 1'><title>Icon</title><style>.a{fill:red}</style><path d='M0 0'/></svg><p>after",
        "<math><mi>x</mi><mo>=</mo><mn>1</mn></math><svg><foreignObject><div>html</div></foreignObject></svg>",
        "<head><noscript><img src=pixel></noscript><title>T</title><script>if (a<b && c>d) x('<div>');</script>",
        "<select><option>a<option>b<optgroup label=g><option>c</select><form><input><form><button>go</button></form>",
        "<template><div>t</div></template><textarea><b>not a tag</b></textarea><pre>\ncode</pre><xmp><i></xmp>",
        repeated_html("<div><span>unclosed span</div>", 400) + repeated_html("<p>para", 400),
        repeated_html("<div>", 200) + repeated_html("</div>", 200),
        repeated_html("<button><p>", 3000) + repeated_html("<li><div>", 3000),
    };
    for (const auto& page : pages) {
        HtmlDocument doc(page);
        EXPECT_EQ(doc.how(), HtmlParse::as_fetched) << page.substr(0, 80);
    }
}

TEST(PageChecksBounds, FlattenKeepsTextAndTheElementsTheChecksRead) {
    const std::string page =
        "<!DOCTYPE html><html><head><title>A &amp; <b>B</b></title><meta name=description content=\"d&quot;x\" "
        "id=m><script type=\"application/ld+json\">{\"@type\":\"Store\",\"x\":\"<\"}</script></head><body><div>"
        "<section>Hi <h1>Big <i>one</h1> there<a href=\"tel:555\" class=c>call <a href=/x>me</a></div>"
        "<![CDATA[z]]><svg><style>s{}</style><title>T</title></svg><textarea>&lt;1 <b></textarea>"
        "<xmp>a&b <i></xmp><!-- gone --></body>";
    // Only the tags and attributes the checks read come back, so id, class, div, section and the
    // <i> in the heading go while their text stays. Markup inside title, textarea and xmp is text
    // and is written with &lt;. A script has no such escape, so the "<" in its JSON becomes
    // U+FFFD, the three bytes EF BF BD. The second <a> closes the first, and the title inside svg
    // leaves its text without becoming a second title.
    EXPECT_EQ(flatten_html(page),
              "<!DOCTYPE html><html><head><title>A &amp; &lt;b>B&lt;/b></title>"
              "<meta name=\"description\" content=\"d&quot;x\"><script type=\"application/ld+json\">"
              "{\"@type\":\"Store\",\"x\":\"\xEF\xBF\xBD\"}</script><body>Hi <h1>Big one</h1> there"
              "<a href=\"tel:555\">call </a><a href=\"/x\">me</a>s{}T&lt;1 &lt;b>a&amp;b &lt;i>");
    // Past the element budget only text is kept, and the headings left out are counted.
    FlattenedOut left_out;
    // The limit of 2 is used up by the headings a and b. The text of c, d and e is kept without
    // tags, and left_out.h1 is 2 for c and e, since the link d is not a heading.
    EXPECT_EQ(flatten_html("<h1>a</h1><h1>b</h1><h1>c</h1><a>d</a><h1>e</h1>", 2, &left_out),
              "<h1>a</h1><h1>b</h1>cde");
    EXPECT_EQ(left_out.h1, 2u);
}

TEST(PageChecksBounds, HeadingsPastTheFlattenedElementLimitStillCount) {
    // Too many nodes to parse as fetched; flattened, each heading keeps two
    // elements, so the element limit falls halfway through the page.
    const std::string page = page_around(repeated_html("<h1><a href=#x>Heading</a></h1> ", 40'000));
    HtmlDocument doc(page);
    ASSERT_EQ(doc.how(), HtmlParse::flattened);
    // The tree alone would give too low a number. The next line shows the count adding the
    // headings that flattening left out: 40,000 from the body and one from page_around.
    EXPECT_LT(element_texts(doc, WebsiteSelector::h1).size(), 40'000u);
    EXPECT_EQ(count_h1_headings(doc), std::optional<std::uint32_t>(40'001));  // with the page's own one
    // Words need no such correction, because text past the element limit is still kept.
    EXPECT_EQ(count_page_words(doc), count_body_words(doc));

    // A page not even its flattened form could be parsed from: neither count is known.
    HtmlParseLimits none;
    // One byte is too little for the flattened form as well, so the document ends up empty. The
    // counts are then nullopt and not 0, which would read as a page without headings or words.
    none.memory_bytes = 1;
    HtmlDocument empty(page, none);
    ASSERT_EQ(empty.how(), HtmlParse::empty);
    EXPECT_EQ(count_h1_headings(empty), std::nullopt);
    EXPECT_EQ(count_page_words(empty), std::nullopt);

    // A heading without text still counts, so the answer is 2.
    HtmlDocument small("<h1>a</h1><h1></h1><p>x</p>");
    EXPECT_EQ(count_h1_headings(small), std::optional<std::uint32_t>(2));
}

TEST(PageChecksBounds, ParseLimitsEndAParseThatEscapesTheModel) {
    const std::string page = repeated_html("<div class=x>some words</div>", 4000);
    HtmlParseLimits small;
    small.memory_bytes = 256 * 1024;  // the page's tree needs more, its flattened text far less
    HtmlDocument flattened(page, small);
    EXPECT_EQ(flattened.how(), HtmlParse::flattened);
    // The first "some" and the last "words" stand alone and the 3999 joins between divs make one
    // word each: 1 + 3999 + 1 = 4001.
    EXPECT_EQ(count_body_words(flattened), 4001u);  // "wordssome" runs together, as in the page

    HtmlParseLimits none;
    none.memory_bytes = 1;
    HtmlDocument empty(page, none);
    EXPECT_EQ(empty.how(), HtmlParse::empty);
    EXPECT_EQ(readable_text(empty), "");

    HtmlParseLimits no_time;
    no_time.cpu_time = std::chrono::milliseconds(0);
    HtmlDocument timed_out(page, no_time);
    // With no time at all the page may end up flattened or empty, and the test accepts either.
    // What it rules out is the full parse.
    EXPECT_NE(timed_out.how(), HtmlParse::as_fetched);
}

// Random tag soup from the pieces hostile pages are made of: whatever the
// model lets through as fetched must parse shallow and small.
TEST(PageChecksBounds, RandomTagSoupStaysWithinTheBounds) {
    const char* const pieces[] = {
        "<div>",   "</div>",   "<b>",       "</b>",        "<b id=1>", "<i>",        "</i>",   "<a href=1>",
        "</a>",    "<p>",      "</p>",      "<li>",        "</li>",    "<ul>",       "</ul>",  "<table>",
        "</table>", "<tr>",    "<td>",      "</td>",       "<span>",   "</span>",    "<svg>",  "</svg>",
        "<style>", "</style>", "<select>",  "</select>",   "<option>", "<button>",   "</button>", "<form>",
        "</form>", "<h1>",     "</h1>",     "<h2>",        "<nobr>",   "<font color=red>", "<template>",
        "</template>", "<math>", "<mi>",    "<textarea>",  "</textarea>", "<title>", "</title>", "x",
        " ",       "<br>",     "</br>",     "<section>",   "</section>", "<caption>", "<col>", "<frameset>",
        "<plaintext>", "<![CDATA[", "]]>",  "<!--",        "-->",      "<script>",   "</script>",
    };
    // The fixed seed repeats the same pages from run to run, so a failing round can be reproduced.
    // Another standard library may map the numbers to other pieces, because the distribution's
    // method is not fixed by the standard.
    std::mt19937 random(20251218);
    // Both ends of this distribution are included, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 30; ++round) {
        std::string page;
        for (int i = 0; i < 20'000; ++i) page += pieces[pick(random)];
        HtmlDocument doc(page);
        const HtmlTreeShape tree = html_tree_shape(doc);
        EXPECT_LE(tree.depth, 300u) << "round " << round;
        // Looser than the 40,000 nodes of the hostile shapes: a page of 20,000 pieces may be
        // parsed as fetched, and reopened formatting elements add nodes that no piece wrote.
        EXPECT_LE(tree.nodes, 150'000u) << "round " << round;
    }
}

}  // namespace
}  // namespace korvessa::reports
