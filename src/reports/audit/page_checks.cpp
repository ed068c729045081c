/*
 * Builds a gumbo tree from a page and answers questions about it, from headings and word counts to
 * JSON-LD types, alongside regex tests on raw source and a small robots.txt reader. HtmlDocument
 * tries the page as fetched, then flattened, then empty; each try runs in its own ParseArena,
 * which gumbo allocates from and which can abandon the parse. Queries go through select and walk,
 * whose node pointers stay valid only while the document lives. Results that leave a query are
 * copied into strings or numbers, and an optional separates "cannot tell" from a negative answer.
 */
#include "reports/audit/page_checks.hpp"

#include <gumbo.h>

#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "json/node.hpp"
#include "reports/audit/html_bounds.hpp"
#include "scanner/parser/regex.hpp"
#include "scanner/parser/text.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace ptext = scanner::parser::text;
using scanner::parser::Regex;

namespace {

// Gives a pointer into the parse's memory, or null when the attribute is absent. Like every read
// of v.element here, it needs a node that is_element accepts, because v is a union.
const char* attr(const GumboNode* n, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a == nullptr ? nullptr : a->value;
}

bool attr_equals(const GumboNode* n, const char* name, std::string_view value) {
    const char* v = attr(n, name);
    return v != nullptr && value == v;
}

// Template nodes have their own type but also keep their data in v.element, so both types are
// accepted.
bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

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
            // The null test must come before strncmp, and tel_link_addresses relies on it too: a
            // node selected as tel_link always has an href.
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
    // Text and comment nodes have no child list; reading one through the union would take their
    // bytes for a vector.
    return nullptr;
}

// Depth-first, document order, with an explicit stack (hostile pages nest deeply).
template <class F>
void walk(const GumboNode* start, F&& visit) {
    if (start == nullptr) return;
    std::vector<const GumboNode*> stack{start};
    while (!stack.empty()) {
        // Children are pushed last to first, so the first is popped next: for children a, b, c the
        // stack holds c, b, a, and all of a's subtree is visited before b.
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (!visit(n)) continue;  // false: skip what lies below
        if (const GumboVector* kids = children_of(n))
            for (unsigned i = kids->length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(kids->data[i - 1]));
    }
}

// White space between elements is a node type of its own. Leaving it out would fuse words that
// only such a node separates.
bool is_text_node(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// The root may be null when no parse succeeded; walk then visits nothing and the text comes out
// empty.
const GumboNode* text_start(const HtmlDocument& doc) {
    auto bodies = doc.select(WebsiteSelector::body);
    return bodies.empty() ? doc.root() : bodies.front();
}

const Regex& booking_regex() {
    // Compiled once, on first use. The \b stands only before the words, so "/scheduling" matches
    // through "schedul", while "facebook" does not match through "book". Excluding quotes keeps
    // the search inside one href value.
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
const Regex& viewport_block_regex() {
    // Group 1 is set only by the maximum-scale branch; viewport_allows_zoom tells the two branches
    // apart by whether it is present.
    static const Regex r(R"((?i)user-scalable\s*=\s*(?:no|0)|maximum-scale\s*=\s*([0-9]*\.?[0-9]+))");
    return r;
}

using util::ascii_lower;

}  // namespace

// Every allocation of one parse, freed together: a parse that passes its
// limits is abandoned from inside gumbo (longjmp through its C frames, which
// hold nothing else), and the tree is freed without gumbo's recursive walk.
class ParseArena {
   public:
    // The deadline is counted from construction on the CPU clock of the calling thread, so parse
    // must run on that same thread and soon after.
    explicit ParseArena(const HtmlParseLimits& limits)
        : limit_(limits.memory_bytes), cpu_deadline_(thread_cpu_time() + limits.cpu_time) {}
    ~ParseArena() { release(); }
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    // False when the parse passed a limit; `out` is then null.
    bool parse(const GumboOptions& options, const std::string& text, GumboOutput*& out) {
        // A longjmp from allocate lands here with a nonzero value. The saved state is usable only
        // while this call is on the stack, so gumbo must not allocate from the arena after parse
        // returns.
        if (setjmp(escape_) != 0) {
            out = nullptr;
            release();
            return false;
        }
        out = gumbo_parse_with_options(&options, text.data(), text.size());
        return true;
    }

    // Gumbo's allocation callback. It never returns null: a passed limit or a failed malloc jumps
    // back to parse, which frees all blocks. Each jump happens when no block exists outside
    // blocks_, so nothing leaks.
    static void* allocate(void* userdata, std::size_t size) {
        auto* self = static_cast<ParseArena*>(userdata);
        self->charged_ += size + kChargePerBlock;
        if (self->charged_ > self->limit_) std::longjmp(self->escape_, 1);
        // The clock is read on every 1024th allocation only, to keep the call cheap; a passed
        // deadline is therefore noticed at one of those calls, not at once.
        if (++self->calls_ % kCallsPerClockRead == 0 && thread_cpu_time() > self->cpu_deadline_)
            std::longjmp(self->escape_, 1);
        // Room in blocks_ is secured before malloc. In the other order, a failed growth would jump
        // away from a block that release does not know about.
        if (self->blocks_.size() == self->blocks_.capacity() && !self->grow()) std::longjmp(self->escape_, 1);
        auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        if (header == nullptr) std::longjmp(self->escape_, 1);
        header->size = size;
        header->index = self->blocks_.size();
        self->blocks_.push_back(header);  // within capacity: cannot throw
        // Gumbo gets the memory just past the header; deallocate steps back by one header to find
        // it again.
        return header + 1;
    }

    static void deallocate(void* userdata, void* ptr) {
        if (ptr == nullptr) return;
        auto* self = static_cast<ParseArena*>(userdata);
        auto* header = static_cast<Header*>(ptr) - 1;
        // Takes back exactly what allocate charged, so the limit applies to memory held at one
        // time and not to the sum of all requests.
        self->charged_ -= header->size + kChargePerBlock;
        // Removes the block in constant time by moving the last one into its slot. With blocks A,
        // B, C, freeing A puts C at index 0 and leaves C, B. If the block is itself the last, the
        // assignments change nothing.
        Header* last = self->blocks_.back();
        last->index = header->index;
        self->blocks_[header->index] = last;
        self->blocks_.pop_back();
        std::free(header);
    }

   private:
    // The 16-byte alignment makes the header's size a multiple of 16, so the memory after it stays
    // as aligned as malloc's own result.
    struct alignas(16) Header {
        std::size_t size;
        std::size_t index;  // in blocks_
    };
    static constexpr std::size_t kChargePerBlock = 40;  // header, bookkeeping and malloc's own
    static constexpr std::uint32_t kCallsPerClockRead = 1024;

    // CPU time of this thread, not wall time: waiting for a busy machine does not use up the
    // parse's allowance.
    static std::chrono::nanoseconds thread_cpu_time() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    // No exception may cross gumbo's frames: a failed growth ends the parse.
    bool grow() noexcept {
        try {
            // Doubles the capacity, starting at 1024 entries, so that regrowth stays rare even for
            // large trees.
            blocks_.reserve(std::max<std::size_t>(1024, blocks_.capacity() * 2));
            return true;
        } catch (...) {
            return false;
        }
    }

    // Frees the blocks from the flat list without looking at the tree. Every node and the
    // GumboOutput itself are gone afterwards, so no pointer to them may be used.
    void release() {
        for (Header* h : blocks_) std::free(h);
        blocks_.clear();
        charged_ = 0;
    }

    std::size_t limit_;
    std::chrono::nanoseconds cpu_deadline_;
    std::size_t charged_ = 0;
    std::uint32_t calls_ = 0;
    // For each block h here, blocks_[h->index] == h; deallocate depends on it.
    std::vector<Header*> blocks_;
    std::jmp_buf escape_{};
};

HtmlDocument::HtmlDocument(std::string_view html, const HtmlParseLimits& limits) {
    // The budget check comes first, so a page over budget never reaches gumbo unflattened. A page
    // that passes it but exceeds the parse limits also falls through to flattening.
    if (html_within_budget(html) && parse(std::string(html), limits)) return;
    how_ = HtmlParse::flattened;
    // This try gets a new arena with the full limits again, so one document may spend the CPU
    // allowance twice.
    if (parse(flatten_html(html, 20'000, &left_out_), limits)) return;
    how_ = HtmlParse::empty;
    // The count from the failed flattening is dropped, and an empty source is parsed under default
    // limits, whatever limits the caller gave.
    left_out_ = {};
    parse(std::string(), HtmlParseLimits{});
}

bool HtmlDocument::parse(std::string text, const HtmlParseLimits& limits) {
    // The order matters: the old tree points into source_, so the output pointer and the arena go
    // before the text is replaced. The new text must be in its final place before gumbo reads it.
    output_ = nullptr;
    arena_.reset();
    source_ = std::move(text);
    arena_ = std::make_unique<ParseArena>(limits);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::deallocate;
    options.userdata = arena_.get();
    options.max_errors = 0;  // errors are never read; each one copies the open-element stack
    return arena_->parse(options, source_, output_);
}

// Defined here because the header only declares ParseArena, and unique_ptr needs the complete type
// to delete it. Members are destroyed in reverse order, so the arena goes before source_.
HtmlDocument::~HtmlDocument() = default;

const GumboNode* HtmlDocument::root() const { return output_ == nullptr ? nullptr : output_->root; }

std::vector<const GumboNode*> HtmlDocument::select(WebsiteSelector selector) const {
    std::vector<const GumboNode*> out;
    if (output_ == nullptr) return out;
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

// None means no such element; an element that is present but blank gives an empty string.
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

std::optional<std::uint32_t> count_h1_headings(const HtmlDocument& doc) {
    if (doc.how() == HtmlParse::empty) return std::nullopt;
    // Added in 64 bits and then capped, so a huge count cannot wrap: 20 headings in the tree and 5
    // left out give 25.
    const std::uint64_t count = doc.select(WebsiteSelector::h1).size() + std::uint64_t{doc.h1_left_out()};
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

std::optional<std::string> first_element_attr(const HtmlDocument& doc, WebsiteSelector selector,
                                              std::string_view attribute) {
    // Only the first match is asked. If it lacks the attribute the result is none, even when a
    // later match has it.
    auto found = doc.select(selector);
    if (found.empty()) return std::nullopt;
    // Gumbo expects a terminated C string, which a string_view does not promise, hence the copy.
    const char* v = attr(found.front(), std::string(attribute).c_str());
    if (v == nullptr) return std::nullopt;
    return util::trim_unicode(v);
}

std::vector<std::string> tel_link_addresses(const HtmlDocument& doc) {
    std::vector<std::string> out;
    for (const auto* n : doc.select(WebsiteSelector::tel_link)) out.emplace_back(attr(n, "href"));
    return out;
}

std::string body_text(const HtmlDocument& doc) { return full_text(text_start(doc)); }

std::string readable_text(const HtmlDocument& doc) {
    std::string out;
    walk(text_start(doc), [&](const GumboNode* n) {
        if (is_text_node(n)) {
            // Text is taken here and other nodes only decide whether to descend: script and style
            // return false, which skips the text below them.
            out += n->v.text.text;
            return false;
        }
        if (!is_element(n)) return n->type == GUMBO_NODE_DOCUMENT;
        return n->v.element.tag != GUMBO_TAG_SCRIPT && n->v.element.tag != GUMBO_TAG_STYLE;
    });
    return out;
}

// Counts the changes from white space to other characters over the full body text, script and
// style included: "a  b" gives 2. next_char moves i forward, so the loop has no step of its own.
std::uint32_t count_body_words(const HtmlDocument& doc) {
    const std::string text = body_text(doc);
    std::uint64_t count = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        const bool space = ptext::is_white_space(ptext::next_char(text, i));
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

std::optional<std::uint32_t> count_page_words(const HtmlDocument& doc) {
    if (doc.how() == HtmlParse::empty) return std::nullopt;
    return count_body_words(doc);
}

// Missing content gives false; content without a restriction gives true. A maximum-scale must
// exceed 1: "maximum-scale=1" gives false and "maximum-scale=5" gives true.
bool viewport_allows_zoom(const std::optional<std::string>& content) {
    if (!content) return false;
    auto m = viewport_block_regex().find(*content);
    if (!m) return true;
    if (!m->has(1)) return false;  // user-scalable=no|0
    return std::strtod(std::string(m->group(1)).c_str(), nullptr) > 1.0;
}

namespace {

bool is_local_business_type(const std::string& raw) {
    const std::string t = ascii_lower(raw);
    // "business" may stand anywhere, so "schema:LocalBusiness" passes; the store and restaurant
    // names must be the whole value.
    return t.find("business") != std::string::npos || t == "store" || t == "restaurant" ||
           t == "localbusiness" || t == "professionalservice";
}

// Expects an object. @type may be one string or a list, where a single fitting entry is enough and
// entries that are not strings are passed over.
bool has_local_business_type(const json::Value& object) {
    auto it = object.find("@type");
    if (it == object.end()) return false;
    if (it->is_string()) return is_local_business_type(it->get_ref<const std::string&>());
    if (it->is_array())
        for (const auto& t : *it)
            if (t.is_string() && is_local_business_type(t.get_ref<const std::string&>())) return true;
    return false;
}

}  // namespace

bool is_local_business_node(const json::Value& value) {
    // Nested @graph arrays are searched with a worklist: the nesting comes
    // from the page.
    std::vector<const json::Value*> pending{&value};
    while (!pending.empty()) {
        const json::Value* node = pending.back();
        pending.pop_back();
        if (!node->is_object()) continue;
        if (has_local_business_type(*node)) return true;
        auto graph = node->find("@graph");
        if (graph == node->end() || !graph->is_array()) continue;
        // Pushed in reverse so that entries are examined in document order. The pointers refer
        // into the caller's value, which must stay unchanged during the search.
        for (auto it = graph->rbegin(); it != graph->rend(); ++it) pending.push_back(&*it);
    }
    return false;
}

bool find_local_business_schema(const HtmlDocument& doc) {
    for (const auto* n : doc.select(WebsiteSelector::jsonld)) {
        // The strict reader stops at its nesting limit: a script nested
        // deeper counts as one that does not parse.
        auto value = json::parse_value(full_text(n));
        if (value && is_local_business_node(*value)) return true;
    }
    return false;
}

// These four search the source text, not the tree, so their results do not depend on how the page
// was parsed.
bool has_booking_or_contact(std::string_view raw) { return booking_regex().is_match(raw); }
bool has_analytics(std::string_view raw) { return analytics_regex().is_match(raw); }
bool has_pixel(std::string_view raw) { return pixel_regex().is_match(raw); }
bool has_mixed_content(std::string_view raw) { return mixed_content_regex().is_match(raw); }

std::optional<std::string> last_ten_digits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 10) return std::nullopt;
    // Keeping the end drops a country prefix: "+1 (555) 010-1234" has 11 digits and yields
    // "5550101234".
    return digits.substr(digits.size() - 10);
}

std::vector<std::string> alphanumeric_words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = ptext::next_char(text, i);
        if (ptext::is_alphabetic(c) || ptext::is_numeric(c)) {
            // Copies the character's original bytes, from start up to where next_char left i, so
            // multi-byte letters stay whole.
            word.append(text.substr(start, i - start));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            // A moved-from string has unspecified contents; clearing it makes sure the next word
            // starts empty.
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// None when the profile cannot be compared: phone or address missing or blank, fewer than ten
// phone digits, or fewer than two address words. Otherwise true needs both the phone and the
// address to be found.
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
    if (!phone_found) {
        // Without a matching tel: link, the digits of the whole body are joined, so a number
        // written with brackets, spaces or dashes can still contain the ten-digit key.
        std::string page_digits;
        for (char c : body)
            if (c >= '0' && c <= '9') page_digits += c;
        phone_found = page_digits.find(*key) != std::string::npos;
    }

    auto address_words = alphanumeric_words(ptext::to_lower(address));
    // Tested before the phone result, so a one-word address gives none even if the phone was not
    // found.
    if (address_words.size() < 2) return std::nullopt;
    if (!phone_found) return false;
    auto page_words = alphanumeric_words(ptext::to_lower(body));
    std::unordered_set<std::string> set(page_words.begin(), page_words.end());
    // Only the first two address words are looked up, such as "12" and "main", each anywhere on
    // the page and in any order. Both sides were lower-cased above.
    return set.contains(address_words[0]) && set.contains(address_words[1]);
}

bool robots_allows_ai_crawlers(std::string_view robots) {
    struct Group {
        std::vector<std::string> agents;
        bool disallow_all = false;
    };
    std::vector<Group> groups;
    std::optional<Group> open;
    auto close = [&] {
        if (open) groups.push_back(std::move(*open));
        // Moving out of an optional leaves it engaged, so without the reset the next line would
        // join a group already stored.
        open.reset();
    };
    std::size_t pos = 0;
    // The <= lets an empty file, or the end after a final newline, pass once as an empty line; the
    // missing newline then ends the loop.
    while (pos <= robots.size()) {
        std::size_t nl = robots.find('\n', pos);
        std::string_view line =
            robots.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::string trimmed = util::trim_unicode(line);
        if (trimmed.empty()) {
            close();
        } else if (auto colon = trimmed.find(':'); colon != std::string::npos) {
            const std::string key =
                ascii_lower(util::trim_unicode(std::string_view(trimmed).substr(0, colon)));
            const std::string value =
                ascii_lower(util::trim_unicode(std::string_view(trimmed).substr(colon + 1)));
            if (key == "user-agent") {
                // User-agent lines in a row share one group, so two agents followed by "Disallow:
                // /" are both blocked. An agent after that rule starts a new group.
                if (open && open->disallow_all) close();
                if (!open) open.emplace();
                open->agents.push_back(value);
            } else if (key == "disallow" && value == "/") {
                // A rule before any User-agent line opens a group with no agents, which find_group
                // can never return.
                if (!open) open.emplace();
                open->disallow_all = true;
            }
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    close();

    // Must be lower case: agent values were lower-cased when read, and find_group compares them
    // exactly.
    static const char* const kCrawlers[] = {"gptbot",          "claudebot",     "claude-web",
                                            "google-extended", "perplexitybot", "ccbot"};
    auto find_group = [&](std::string_view agent) -> const Group* {
        for (const auto& g : groups)
            if (std::find(g.agents.begin(), g.agents.end(), agent) != g.agents.end()) return &g;
        return nullptr;
    };
    for (const char* crawler : kCrawlers) {
        const Group* g = find_group(crawler);
        // The "*" group applies only to a crawler with no group of its own. If "*" is disallowed
        // and gptbot has a group without that rule, gptbot passes, but claudebot falls back to "*"
        // and the answer is false.
        if (g == nullptr) g = find_group("*");
        if (g != nullptr && g->disallow_all) return false;
    }
    return true;
}

TitleAndText page_title_and_text(std::string_view html) {
    HtmlDocument doc(html);
    // Both strings are copies, so they remain valid after doc and its tree are destroyed on
    // return.
    return {first_element_text(doc, WebsiteSelector::title).value_or(""), readable_text(doc)};
}

}  // namespace korvessa::reports
