/*
 * Answers questions about a web page from two sources: the element tree that Gumbo builds from its
 * HTML, and raw text searched with regular expressions. HtmlDocument owns the tree; select() finds
 * nodes in it and the text and attribute helpers read them, so node pointers are valid only while
 * the document lives. The contact-data check takes the phone links and body text as plain values,
 * and the robots.txt check needs no tree at all.
 */
#include "reports/page_checks.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "scanner/parser/regex.hpp"
#include "scanner/parser/text.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace ptext = scanner::parser::text;
using scanner::parser::Regex;

namespace {

const char* attr(const GumboNode* n, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a == nullptr ? nullptr : a->value;
}

// The value must match exactly, case included: name="Description" is not "description". A missing
// attribute matches nothing, not even an empty value.
bool attr_equals(const GumboNode* n, const char* name, std::string_view value) {
    const char* v = attr(n, name);
    return v != nullptr && value == v;
}

// Gumbo gives template elements a node type of their own but stores them in v.element as well, so
// both types can be read the same way.
bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

// Reads v.element, so the node must have passed is_element() first, as select() makes sure.
bool matches(const GumboNode* n, WebsiteSelector s) {
    const GumboTag tag = n->v.element.tag;
    switch (s) {
        case WebsiteSelector::title:
            return tag == GUMBO_TAG_TITLE;
        case WebsiteSelector::meta_description:
            return tag == GUMBO_TAG_META && attr_equals(n, "name", "description");
        case WebsiteSelector::h1:
            return tag == GUMBO_TAG_H1;
        case WebsiteSelector::canonical:
            return tag == GUMBO_TAG_LINK && attr_equals(n, "rel", "canonical");
        case WebsiteSelector::og_title:
            return tag == GUMBO_TAG_META && attr_equals(n, "property", "og:title");
        case WebsiteSelector::og_image:
            return tag == GUMBO_TAG_META && attr_equals(n, "property", "og:image");
        case WebsiteSelector::viewport:
            return tag == GUMBO_TAG_META && attr_equals(n, "name", "viewport");
        case WebsiteSelector::tel_link: {
            const char* href = attr(n, "href");
            return tag == GUMBO_TAG_A && href != nullptr && std::strncmp(href, "tel:", 4) == 0;
        }
        case WebsiteSelector::jsonld:
            return tag == GUMBO_TAG_SCRIPT && attr_equals(n, "type", "application/ld+json");
        case WebsiteSelector::body:
            return tag == GUMBO_TAG_BODY;
    }
    return false;
}

// Children of an element or document, in order.
const GumboVector* children_of(const GumboNode* n) {
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    if (is_element(n)) return &n->v.element.children;
    return nullptr;
}

// Depth-first, document order, with an explicit stack (hostile pages nest deeply).
template <class F>
void walk(const GumboNode* start, F&& visit) {
    std::vector<const GumboNode*> stack{start};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (!visit(n)) continue;  // false: skip what lies below
        // Children are pushed last to first so that the first is popped next. For children A, B, C
        // the stack gets C, B, A, and A with everything below it is visited before B.
        if (const GumboVector* kids = children_of(n))
            for (unsigned i = kids->length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(kids->data[i - 1]));
    }
}

bool is_text_node(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// Falls back to the root when the tree has no body, so the text functions have a node to start
// from.
const GumboNode* text_start(const HtmlDocument& doc) {
    auto bodies = doc.select(WebsiteSelector::body);
    return bodies.empty() ? doc.root() : bodies.front();
}

// Any form tag is enough, or a quoted href with one of the words at a word start: "/contact-us"
// matches, "/facebook" does not. "schedul" covers both schedule and scheduling.
const Regex& booking_regex() {
    static const Regex r(R"((?i)<form[\s>]|href\s*=\s*["'][^"']*\b(book|contact|schedul|quote|estimate))");
    return r;
}
const Regex& analytics_regex() {
    static const Regex r(R"((?i)googletagmanager|gtag\(|google-analytics\.com|GTM-[A-Z0-9]+|G-[A-Z0-9]{8,})");
    return r;
}
const Regex& pixel_regex() {
    static const Regex r(R"((?i)fbq\(|facebook\.net/en_US/fbevents\.js|connect\.facebook\.net)");
    return r;
}
const Regex& mixed_content_regex() {
    static const Regex r(R"((?i)(?:src|href)\s*=\s*["']http://)");
    return r;
}
// Group 1 is set only by the maximum-scale branch; viewport_allows_zoom() tells the two cases
// apart by it.
const Regex& viewport_block_regex() {
    static const Regex r(R"((?i)user-scalable\s*=\s*(?:no|0)|maximum-scale\s*=\s*([0-9]*\.?[0-9]+))");
    return r;
}

using util::ascii_lower;

}  // namespace

// Gumbo's nodes keep pointers into the parsed buffer, so source_ must stay unchanged while output_
// exists.
HtmlDocument::HtmlDocument(std::string_view html) : source_(html) {
    output_ = gumbo_parse_with_options(&kGumboDefaultOptions, source_.data(), source_.size());
}

// The options carry the allocator, so the tree must be freed with the same ones it was parsed
// with.
HtmlDocument::~HtmlDocument() {
    if (output_ != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

const GumboNode* HtmlDocument::root() const { return output_->root; }

std::vector<const GumboNode*> HtmlDocument::select(WebsiteSelector selector) const {
    std::vector<const GumboNode*> out;
    walk(output_->document, [&](const GumboNode* n) {
        if (is_element(n) && matches(n, selector)) out.push_back(n);
        return true;
    });
    return out;
}

std::string full_text(const GumboNode* node) {
    std::string out;
    walk(node, [&](const GumboNode* n) {
        if (is_text_node(n)) out += n->v.text.text;
        return true;
    });
    return out;
}

// No such element gives an empty optional, while an element without text gives an empty string.
std::optional<std::string> first_element_text(const HtmlDocument& doc, WebsiteSelector selector) {
    auto found = doc.select(selector);
    if (found.empty()) return std::nullopt;
    return util::trim_unicode(full_text(found.front()));
}

std::vector<std::string> element_texts(const HtmlDocument& doc, WebsiteSelector selector) {
    std::vector<std::string> out;
    for (const auto* n : doc.select(selector)) out.push_back(util::trim_unicode(full_text(n)));
    return out;
}

// Looks at the first matching element only. A missing element and a missing attribute both give an
// empty optional.
std::optional<std::string> first_element_attr(const HtmlDocument& doc, WebsiteSelector selector,
                                              std::string_view attribute) {
    auto found = doc.select(selector);
    if (found.empty()) return std::nullopt;
    // The view may lack a terminating zero, which Gumbo's lookup needs, hence the copy.
    const char* v = attr(found.front(), std::string(attribute).c_str());
    if (v == nullptr) return std::nullopt;
    return util::trim_unicode(v);
}

std::vector<std::string> tel_link_addresses(const HtmlDocument& doc) {
    std::vector<std::string> out;
    // The selector matches only links that have an href, so attr() cannot return null here.
    for (const auto* n : doc.select(WebsiteSelector::tel_link)) out.emplace_back(attr(n, "href"));
    return out;
}

std::string body_text(const HtmlDocument& doc) { return full_text(text_start(doc)); }

// Unlike body_text(), leaves out what lies inside script and style elements by refusing to descend
// into them.
std::string readable_text(const HtmlDocument& doc) {
    std::string out;
    walk(text_start(doc), [&](const GumboNode* n) {
        if (is_text_node(n)) {
            out += n->v.text.text;
            return false;
        }
        if (!is_element(n)) return n->type == GUMBO_NODE_DOCUMENT;
        return n->v.element.tag != GUMBO_TAG_SCRIPT && n->v.element.tag != GUMBO_TAG_STYLE;
    });
    return out;
}

// Counts runs of characters between white space: "  one  two " gives 2. Built on body_text(), so
// the text of inline scripts counts too.
std::uint32_t count_body_words(const HtmlDocument& doc) {
    const std::string text = body_text(doc);
    std::uint64_t count = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        // next_char moves i past the character it reads, which is why the loop has no increment.
        const bool space = ptext::is_white_space(ptext::next_char(text, i));
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

// A page without a viewport tag counts as not allowing zoom. With one, zoom is allowed unless it
// is blocked: maximum-scale=1.0 gives false, maximum-scale=5 gives true.
bool viewport_allows_zoom(const std::optional<std::string>& content) {
    if (!content) return false;
    auto m = viewport_block_regex().find(*content);
    if (!m) return true;
    if (!m->has(1)) return false;  // user-scalable=no|0
    return std::strtod(std::string(m->group(1)).c_str(), nullptr) > 1.0;
}

// Accepts "@type" as one string or as a list, ignoring case; "LocalBusiness" passes because it
// contains "business". When the node's own type does not fit, the members of its "@graph" list are
// tried the same way.
bool is_local_business_node(const json::Value& value) {
    if (!value.is_object()) return false;
    std::vector<std::string> types;
    if (auto it = value.find("@type"); it != value.end()) {
        if (it->is_string()) {
            types.push_back(ascii_lower(it->get_ref<const std::string&>()));
        } else if (it->is_array()) {
            for (const auto& t : *it)
                if (t.is_string()) types.push_back(ascii_lower(t.get_ref<const std::string&>()));
        }
    }
    for (const auto& t : types)
        if (t.find("business") != std::string::npos || t == "store" || t == "restaurant" ||
            t == "localbusiness" || t == "professionalservice")
            return true;
    auto graph = value.find("@graph");
    if (graph == value.end() || !graph->is_array()) return false;
    return std::any_of(graph->begin(), graph->end(),
                       [](const json::Value& v) { return is_local_business_node(v); });
}

bool find_local_business_schema(const HtmlDocument& doc) {
    for (const auto* n : doc.select(WebsiteSelector::jsonld)) {
        // With exceptions turned off, bad JSON gives a discarded value, so one broken block does
        // not keep a later good one from being found.
        auto value = nlohmann::json::parse(full_text(n), nullptr, false);
        if (!value.is_discarded() && is_local_business_node(value)) return true;
    }
    return false;
}

bool has_booking_or_contact(std::string_view raw) { return booking_regex().is_match(raw); }
bool has_analytics(std::string_view raw) { return analytics_regex().is_match(raw); }
bool has_pixel(std::string_view raw) { return pixel_regex().is_match(raw); }
bool has_mixed_content(std::string_view raw) { return mixed_content_regex().is_match(raw); }

// Keeping the last ten digits drops separators and a country prefix: "+1 (555) 010-2345" has
// eleven digits and gives "5550102345". Fewer than ten digits give nothing.
std::optional<std::string> last_ten_digits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 10) return std::nullopt;
    return digits.substr(digits.size() - 10);
}

// Splits at every character that is neither a letter nor a number: "12 Main St." gives "12",
// "Main", "St". Whole characters are appended, so multi-byte letters stay intact.
std::vector<std::string> alphanumeric_words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = ptext::next_char(text, i);
        if (ptext::is_alphabetic(c) || ptext::is_numeric(c)) {
            word.append(text.substr(start, i - start));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before the next word.
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Empty means the profile gives too little to compare: no phone or address, fewer than ten phone
// digits, or fewer than two address words. Otherwise true needs both the phone and the start of
// the address on the page.
std::optional<bool> check_nap_consistency(const GoogleProfileSection& profile,
                                          const std::vector<std::string>& tel_addresses,
                                          std::string_view body) {
    if (!profile.phone || !profile.address) return std::nullopt;
    const std::string phone = util::trim_unicode(*profile.phone);
    const std::string address = util::trim_unicode(*profile.address);
    if (phone.empty() || address.empty()) return std::nullopt;
    auto key = last_ten_digits(phone);
    if (!key) return std::nullopt;

    bool phone_found = false;
    for (const auto& tel : tel_addresses) {
        auto d = last_ten_digits(tel);
        if (d && *d == *key) {
            phone_found = true;
            break;
        }
    }
    // Without a matching phone link, the body's digits are joined and searched, so the way a
    // number is punctuated there does not matter.
    if (!phone_found) {
        std::string page_digits;
        for (char c : body)
            if (c >= '0' && c <= '9') page_digits += c;
        phone_found = page_digits.find(*key) != std::string::npos;
    }

    auto address_words = alphanumeric_words(ptext::to_lower(address));
    // Tested before the phone result, so an address that is too short gives no verdict even when
    // the phone was not found.
    if (address_words.size() < 2) return std::nullopt;
    if (!phone_found) return false;
    auto page_words = alphanumeric_words(ptext::to_lower(body));
    std::unordered_set<std::string> set(page_words.begin(), page_words.end());
    // Only the first two address words are looked up, anywhere in the body: for "12 Main St,
    // Springfield" those are "12" and "main".
    return set.contains(address_words[0]) && set.contains(address_words[1]);
}

// True only when none of the listed crawlers is shut out by "Disallow: /". Rules for narrower
// paths are ignored, and an empty file allows them all.
bool robots_allows_ai_crawlers(std::string_view robots) {
    struct Group {
        std::vector<std::string> agents;
        bool disallow_all = false;
    };
    std::vector<Group> groups;
    std::optional<Group> open;
    auto close = [&] {
        if (open) groups.push_back(std::move(*open));
        // Moving the value out leaves the optional engaged, so the reset is needed before a new
        // group can open.
        open.reset();
    };
    std::size_t pos = 0;
    while (pos <= robots.size()) {
        std::size_t nl = robots.find('\n', pos);
        std::string_view line =
            robots.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::string trimmed = util::trim_unicode(line);
        // A line left empty, including one that held only a comment, ends the open group.
        if (trimmed.empty()) {
            close();
        } else if (auto colon = trimmed.find(':'); colon != std::string::npos) {
            const std::string key =
                ascii_lower(util::trim_unicode(std::string_view(trimmed).substr(0, colon)));
            const std::string value =
                ascii_lower(util::trim_unicode(std::string_view(trimmed).substr(colon + 1)));
            if (key == "user-agent") {
                // Consecutive user-agent lines share one group, but one that follows "Disallow: /"
                // starts a new group; otherwise the earlier ban would also fall on the new agent.
                if (open && open->disallow_all) close();
                if (!open) open.emplace();
                open->agents.push_back(value);
            } else if (key == "disallow" && value == "/") {
                // A ban before any user-agent line opens a group without agents, which no lookup
                // finds.
                if (!open) open.emplace();
                open->disallow_all = true;
            }
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    close();

    static const char* const kCrawlers[] = {"gptbot",          "claudebot",     "claude-web",
                                            "google-extended", "perplexitybot", "ccbot"};
    auto find_group = [&](std::string_view agent) -> const Group* {
        for (const auto& g : groups)
            if (std::find(g.agents.begin(), g.agents.end(), agent) != g.agents.end()) return &g;
        return nullptr;
    };
    for (const char* crawler : kCrawlers) {
        const Group* g = find_group(crawler);
        // The "*" group applies only to a crawler without a group of its own. If "*" is banned and
        // gptbot has its own group without a ban, gptbot passes, but claudebot falls back to "*"
        // and the answer is false.
        if (g == nullptr) g = find_group("*");
        if (g != nullptr && g->disallow_all) return false;
    }
    return true;
}

// Both parts are copied into strings, so they outlive the parsed document; a missing title becomes
// an empty string.
TitleAndText page_title_and_text(std::string_view html) {
    HtmlDocument doc(html);
    return {first_element_text(doc, WebsiteSelector::title).value_or(""), readable_text(doc)};
}

}  // namespace korvessa::reports
