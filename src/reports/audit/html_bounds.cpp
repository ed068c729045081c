/*
 * Checks whether a page would make an HTML parser hold or scan more than a budget allows, without
 * building the tree, and separately rewrites a page into flat markup with few elements. Both jobs
 * pull tokens from one forward-reading tokenizer whose tokens are views into the caller's page, so
 * the page must outlive them. The budget check feeds each tag, text and comment to a model of the
 * parser's open elements and formatting list, and hands the content mode returned for a start tag
 * back to the tokenizer before asking for the next token. Exceeding a limit sets a flag that stays
 * set and ends the loop. The rewriting uses no model, just a short list of open headings and links
 * and a count of foreign elements.
 */
#include "reports/audit/html_bounds.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvessa::reports {

// Named rather than anonymous: the layer compiles in one unity batch.
namespace html_model {

// Stands for "not found" in stack and list lookups and for "page ended" in read_tag. As the
// largest std::size_t it can't collide with a real index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The whitespace set of HTML, tested byte by byte and independent of the locale; vertical tab is
// not in it.
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Adding 32 maps 'A' (65) to 'a' (97). Bytes outside A to Z, UTF-8 sequences included, pass
// through unchanged.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Folds just the first argument, so `lower` must already be lower case: ("DIV", "div") matches,
// ("div", "DIV") does not.
bool equals_ci(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower_char(text[i]) != lower[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Tokenizer: the HTML tokenizer's view of tags, text, comments and raw text.
// Where the parser's own tokenizer would end a raw text later (escaped script
// text), this one ends it earlier, so it never hides a tag the parser sees.

enum class Content { data, rcdata, rawtext, plaintext };

// The value is a view into the page without its quotes, and character references in it are not
// decoded.
struct Attribute {
    std::string name;  // ASCII lower case
    std::string_view value;
};

// The tokenizer owns one Tag and overwrites it with the next tag it reads, so copy what has to
// last longer.
struct Tag {
    std::string name;  // ASCII lower case
    // Set when '/' stands directly before '>'. `<br / >` doesn't set it, nor does `<a href=x/>`,
    // where the slash belongs to the unquoted value.
    bool self_closing = false;
    // Repeated names count each time: `<a x x>` has two.
    std::size_t attribute_count = 0;
    std::string_view attribute_text;     // as written, for comparing formatting elements
    std::vector<Attribute> kept;         // only the attributes named in `keep`
};

// cut_tag: the page ends inside a tag; the parser drops it, but only after
// reading its attributes.
enum class TokenKind { text, raw_text, cdata, start, end, comment, doctype, cut_tag, eof };

// Each call to next() reads one token and moves on; nothing is read twice. `text` and `tag` are
// rewritten by the kinds that use them and otherwise keep the values of an earlier token, so look
// at `kind` first.
class Tokenizer {
   public:
    explicit Tokenizer(std::string_view s) : s_(s) {}

    // Attributes whose values the caller wants (all others are only counted).
    std::vector<std::string_view> keep;
    // Whether a CDATA section is read as text (foreign content) or as a comment.
    bool foreign = false;

    TokenKind kind = TokenKind::eof;
    std::string_view text;  // text, raw_text, cdata and doctype tokens
    Tag tag;

    // After a start tag: read what follows as raw text up to </name.
    void enter(Content c) { content_ = c; }

    // A '<' that opens nothing valid becomes text of its own, so "a < b" comes out as three text
    // tokens: "a ", "<" and " b".
    TokenKind next() {
        // The mode set by enter() holds for one token; raw() resets it, and the end tag that
        // follows is read as ordinary markup.
        if (content_ != Content::data) return raw();
        for (;;) {
            if (i_ >= s_.size()) return kind = TokenKind::eof;
            if (s_[i_] != '<') {
                const std::size_t lt = s_.find('<', i_);
                const std::size_t end = lt == std::string_view::npos ? s_.size() : lt;
                text = s_.substr(i_, end - i_);
                i_ = end;
                return kind = TokenKind::text;
            }
            const std::string_view rest = s_.substr(i_);
            if (rest.size() >= 2 && ascii_alpha(rest[1])) {
                const std::size_t after = read_tag(i_ + 1);
                // `tag` keeps the attributes read before the page ended, so the caller can still
                // count them.
                if (after == kNone) return finish();
                i_ = after;
                return kind = TokenKind::start;
            }
            if (rest.starts_with("</")) {
                if (rest.size() >= 3 && ascii_alpha(rest[2])) {
                    const std::size_t after = read_tag(i_ + 2);
                    if (after == kNone) return finish();
                    i_ = after;
                    return kind = TokenKind::end;
                }
                if (rest.size() >= 3 && rest[2] == '>') {
                    // "</>" yields no token at all; the loop goes on with what follows it.
                    i_ += 3;
                    continue;
                }
                // A page ending in "</" gives "<" and then "/" as text.
                if (rest.size() == 2) return single_lt();
                // An end tag whose name doesn't start with a letter, such as "</3>", is a comment
                // up to the next '>'.
                return bogus_comment(i_ + 2);
            }
            if (rest.starts_with("<!--")) return comment();
            if (rest.starts_with("<!")) {
                // The opening is nine characters long, hence the offset 9. Without "]]>" the rest
                // of the page is the section's text. Outside foreign content the same characters
                // fall through to bogus_comment and end at the first '>', which may come well
                // before "]]>".
                if (foreign && rest.starts_with("<![CDATA[")) {
                    const std::size_t close = s_.find("]]>", i_ + 9);
                    const std::size_t end = close == std::string_view::npos ? s_.size() : close;
                    text = s_.substr(i_ + 9, end - i_ - 9);
                    i_ = close == std::string_view::npos ? s_.size() : close + 3;
                    return kind = TokenKind::cdata;
                }
                // Nine characters are "<!" plus the seven letters of the keyword, which may be in
                // either case.
                if (rest.size() >= 9 && equals_ci(rest.substr(2, 7), "doctype")) {
                    const std::size_t gt = s_.find('>', i_);
                    const std::size_t end = gt == std::string_view::npos ? s_.size() : gt + 1;
                    text = s_.substr(i_, end - i_);
                    i_ = end;
                    return kind = TokenKind::doctype;
                }
                return bogus_comment(i_ + 2);
            }
            if (rest.starts_with("<?")) return bogus_comment(i_ + 1);
            return single_lt();
        }
    }

   private:
    std::string_view s_;
    // Start of the next token; it never moves back.
    std::size_t i_ = 0;
    Content content_ = Content::data;

    // Jumps to the end of the page, so the call after a cut tag returns eof.
    TokenKind finish() {
        i_ = s_.size();
        return kind = TokenKind::cut_tag;
    }

    // Consumes the '<' alone, leaving the characters after it to be read as usual.
    TokenKind single_lt() {
        text = s_.substr(i_, 1);
        ++i_;
        return kind = TokenKind::text;
    }

    TokenKind bogus_comment(std::size_t from) {
        const std::size_t gt = s_.find('>', from);
        i_ = gt == std::string_view::npos ? s_.size() : gt + 1;
        return kind = TokenKind::comment;
    }

    // "<!-->" and "<!--->" are complete, empty comments; without the first two tests the search
    // would run on to a later "-->" and swallow markup.
    TokenKind comment() {
        const std::size_t body = i_ + 4;
        if (s_.substr(body).starts_with(">")) {
            i_ = body + 1;
        } else if (s_.substr(body).starts_with("->")) {
            i_ = body + 2;
        } else {
            std::size_t end = s_.size();
            // Searching on from p + 1 instead of p + 2 lets dashes overlap. In `<!--a--->` the
            // pair at 5 is followed by '-', the pair at 6 by '>', so the comment ends at 9. "--!>"
            // closes a comment too, and without either ending it runs to the end of the page.
            for (std::size_t p = s_.find("--", body); p != std::string_view::npos; p = s_.find("--", p + 1)) {
                if (s_.substr(p + 2).starts_with(">")) {
                    end = p + 3;
                    break;
                }
                if (s_.substr(p + 2).starts_with("!>")) {
                    end = p + 4;
                    break;
                }
            }
            i_ = end;
        }
        return kind = TokenKind::comment;
    }

    // The token may be empty, as for `<script></script>`, and then i_ doesn't move. Resetting the
    // mode first is what keeps the next call from landing here again.
    TokenKind raw() {
        const Content c = content_;
        content_ = Content::data;
        // Ends at the first end tag of any raw text element: should the
        // parser read this element's text as markup after all, or be inside
        // another raw text, this never reads further than the parser.
        static constexpr std::string_view kRawNames[] = {"script", "style",   "title",    "textarea",
                                                         "xmp",    "iframe",  "noembed",  "noframes"};
        // Doubles as "nothing found yet" in the loop condition: a match sets `end` to the position
        // of a "</", which is below the page size. Plaintext skips the search and takes the rest
        // of the page.
        std::size_t end = s_.size();
        if (c != Content::plaintext) {
            for (std::size_t p = s_.find("</", i_); p != std::string_view::npos && end == s_.size();
                 p = s_.find("</", p + 2)) {
                for (std::string_view name : kRawNames) {
                    const std::size_t after = p + 2 + name.size();
                    if (after > s_.size() || !equals_ci(s_.substr(p + 2, name.size()), name)) continue;
                    // The name must be complete: "</scripts>" does not end the text, but
                    // "</script" at the very end of the page does.
                    if (after == s_.size() || html_space(s_[after]) || s_[after] == '/' || s_[after] == '>') {
                        end = p;
                        break;
                    }
                }
            }
        }
        text = s_.substr(i_, end - i_);
        i_ = end;
        return kind = TokenKind::raw_text;
    }

    // From the first letter of the name; the position after '>', or kNone
    // when the page ends inside the tag.
    std::size_t read_tag(std::size_t i) {
        // attribute_text is not cleared here. It is set where a '>' is found, so after kNone it
        // doesn't describe this tag.
        tag.name.clear();
        tag.self_closing = false;
        tag.attribute_count = 0;
        tag.kept.clear();
        while (i < s_.size() && !html_space(s_[i]) && s_[i] != '/' && s_[i] != '>')
            tag.name += ascii_lower_char(s_[i++]);
        // Just behind the name, so `<b class=x>` gives " class=x" with its leading space. The text
        // is compared as written, so spacing and quoting make a difference.
        const std::size_t attributes_start = i;
        for (;;) {
            while (i < s_.size() && (html_space(s_[i]) || s_[i] == '/')) {
                if (s_[i] == '/' && i + 1 < s_.size() && s_[i + 1] == '>') {
                    tag.self_closing = true;
                    tag.attribute_text = s_.substr(attributes_start, i - attributes_start);
                    return i + 2;
                }
                ++i;
            }
            if (i >= s_.size()) return kNone;
            if (s_[i] == '>') {
                tag.attribute_text = s_.substr(attributes_start, i - attributes_start);
                return i + 1;
            }
            // Taking one character without testing it also guarantees progress in each round of
            // the outer loop.
            const std::size_t name_start = i++;  // a leading '=' belongs to the name
            while (i < s_.size() && !html_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
            const std::string_view name = s_.substr(name_start, i - name_start);
            std::string_view value;
            // Looks past spaces with a separate index: in `a = b` an '=' follows and the value is
            // read, in `a b` i stays where the name ended and b becomes the next attribute.
            std::size_t j = i;
            while (j < s_.size() && html_space(s_[j])) ++j;
            if (j < s_.size() && s_[j] == '=') {
                i = j + 1;
                while (i < s_.size() && html_space(s_[i])) ++i;
                if (i >= s_.size()) return kNone;
                if (s_[i] == '"' || s_[i] == '\'') {
                    // Only the same quote character ends the value, so a '>' inside quotes doesn't
                    // end the tag. With no closing quote the tag runs to the end of the page.
                    const std::size_t close = s_.find(s_[i], i + 1);
                    if (close == std::string_view::npos) return kNone;
                    value = s_.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else if (s_[i] != '>') {
                    // An unquoted value may contain '/' and quotes. For `a=>` this branch is
                    // skipped: the value stays empty and the '>' ends the tag in the next round.
                    const std::size_t start = i;
                    while (i < s_.size() && !html_space(s_[i]) && s_[i] != '>') ++i;
                    value = s_.substr(start, i - start);
                }
            }
            ++tag.attribute_count;
            // `keep` must hold lower-case names, since equals_ci folds the page's side alone. The
            // kept attributes stay in page order.
            for (std::string_view wanted : keep) {
                if (equals_ci(name, wanted)) {
                    if (std::none_of(tag.kept.begin(), tag.kept.end(),
                                     [&](const Attribute& a) { return a.name == wanted; }))
                        tag.kept.push_back({std::string(wanted), value});  // the first one counts
                    break;
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Element kinds, as the HTML tree builder groups them.

enum : std::uint32_t {
    // Single bits, because one name can be in several groups: "p" carries kSpecial, kImpliedEnd,
    // kClosesP and kBreakout.
    kVoid = 1u << 0,
    kFormatting = 1u << 1,
    kSpecial = 1u << 2,
    // in_scope stops at these, so an end tag inside a table cell can't close an element opened
    // outside it.
    kScopeBoundary = 1u << 3,
    kImpliedEnd = 1u << 4,
    kClosesP = 1u << 5,
    kHeading = 1u << 6,
    kRcdata = 1u << 7,
    kRawtext = 1u << 8,
    kBreakout = 1u << 9,  // leaves SVG or MathML content
    kTablePart = 1u << 10,
    kMarker = 1u << 11,  // opens a scope of the formatting list
};

// Expects a lower-case name and returns 0 for an unknown one. The answer is for HTML elements;
// push() stores 0 for foreign elements, so an SVG title isn't taken for the HTML one.
std::uint32_t kind_of(std::string_view name) {
    // Built once, on the first call. The keys are views of string literals, which live as long as
    // the program, so the map needs no copies of the names.
    static const std::unordered_map<std::string_view, std::uint32_t> kinds = [] {
        std::unordered_map<std::string_view, std::uint32_t> m;
        // Ors the bit in, so a name listed in several calls collects all its groups.
        auto add = [&](std::initializer_list<std::string_view> names, std::uint32_t k) {
            for (auto n : names) m[n] |= k;
        };
        add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
             "input", "keygen", "link", "meta", "param", "source", "track", "wbr"},
            kVoid);
        add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
            kFormatting);
        add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote",
             "body", "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div",
             "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset",
             "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img",
             "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed",
             "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "section",
             "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot",
             "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"},
            kSpecial);
        add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}, kScopeBoundary);
        add({"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"}, kImpliedEnd);
        add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
             "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
             "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form",
             "plaintext", "xmp", "table", "hr", "li", "dd", "dt"},
            kClosesP);
        add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
        add({"title", "textarea"}, kRcdata);
        // noscript is not among them, so its content is read as markup.
        add({"style", "xmp", "iframe", "noembed", "noframes", "script"}, kRawtext);
        add({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
             "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta",
             "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table",
             "tt", "u", "ul", "var"},
            kBreakout);
        // table itself isn't in this group; code that means both has to test for "table" as well.
        add({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}, kTablePart);
        add({"applet", "marquee", "object", "td", "th", "caption", "template"}, kMarker);
        return m;
    }();
    auto it = kinds.find(name);
    return it == kinds.end() ? 0 : it->second;
}

// Elements inside SVG or MathML whose content follows HTML rules again. The tokenizer lowers
// names, hence "foreignobject" in one case.
bool is_foreign_boundary(std::string_view name, bool svg) {
    if (svg) return name == "foreignobject" || name == "desc" || name == "title";
    return name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext" ||
           name == "annotation-xml";
}

// ---------------------------------------------------------------------------
// Model of the tree builder's open-element stack and list of formatting
// elements, close enough to bound what the parser will hold. It follows the
// HTML5 rules for implied end tags, scopes, the adoption agency (as a move),
// reconstruction of formatting elements, tables, select and foreign content.

enum class Ns : std::uint8_t { html, svg, math };

// One entry of the open-element stack.
struct Open {
    std::string name;
    Ns ns = Ns::html;
    // Index into alive_, unique for each node and not reused. 0 is never given out, so it can mean
    // "none".
    std::uint32_t id = 0;
    std::uint32_t kind = 0;  // kind_of(name) for HTML elements, 0 for foreign ones
};

// One entry of the formatting list. It outlives its element: once the node with this id is closed,
// reconstruct() opens a new one from the name and stores the new id.
struct Listed {
    std::string name;  // empty: a marker
    std::string attributes;
    std::uint32_t id = 0;
};

// Takes the tokens in page order. Once over_ is set, start, end and text return at once, so a page
// past its limit costs little more. The budget is held by reference and must outlive the model.
class TreeModel {
   public:
    explicit TreeModel(const HtmlBudget& budget) : budget_(budget) {}

    bool over() const { return over_; }

    // Checks both the single tag and the running total of the page. Called directly for a cut tag,
    // which opens no element.
    void count_attributes(const Tag& t) {
        attributes_ += t.attribute_count;
        if (t.attribute_count > budget_.max_tag_attributes || attributes_ > budget_.max_attributes)
            over_ = true;
    }

    // What the tokenizer reads after this start tag.
    Content start(const Tag& t) {
        if (over_) return Content::data;
        count_attributes(t);
        // Charges the open elements plus the formatting entries after the last marker. With 10
        // open, 5 listed and a marker at index 2, last_marker() is 3, so 10 + 5 - 3 = 12 entries
        // are charged.
        scan_work(stack_.size() + list_.size() - last_marker());
        if (in_foreign() && !breaks_out(t)) {
            // Children of a foreign element inherit its namespace.
            if (!t.self_closing) push(t.name, stack_.back().ns);
            return Content::data;
        }
        // A breakout tag closes foreign elements until an HTML element or an integration point is
        // on top, and is then handled as HTML.
        if (in_foreign())
            while (!stack_.empty() && stack_.back().ns != Ns::html && !is_integration(stack_.back())) pop();
        return html_start(t);
    }

    void end(const Tag& t) {
        if (over_) return;
        scan_work(stack_.size() + list_.size() - last_marker());
        // An end tag in foreign content first looks through the foreign elements above the nearest
        // HTML one. If none has the name, the HTML rules below decide.
        if (!stack_.empty() && stack_.back().ns != Ns::html) {
            for (std::size_t k = stack_.size(); k > 0; --k) {
                const Open& o = stack_[k - 1];
                if (o.ns == Ns::html) break;
                if (o.name == t.name) {
                    pop_through(k - 1);
                    return;
                }
            }
        }
        html_end(t.name);
    }

    // With formatting entries in reach the charge depends on the length: 1000 characters under 50
    // open elements cost 50 * 1000 / 25 = 2000 entries. Several text tokens in a row count as
    // several nodes.
    void text(std::string_view s) {
        if (over_ || s.empty()) return;
        count_node();
        // Each character looks the last formatting element up in the stack.
        if (list_.size() > last_marker()) scan_work(stack_.size() * s.size() / kTextScanCheapness);
        // Text directly in a select reopens no formatting; elsewhere it may add one element per
        // closed formatting entry.
        if (select_index() == kNone) reconstruct();
    }

    // Takes doctypes too. Neither stays open, so just the node count grows.
    void comment() { count_node(); }

   private:
    const HtmlBudget& budget_;
    std::vector<Open> stack_;  // html, head and body are not kept: the parser never pops them
    std::vector<Listed> list_;
    // Kept in ascending order. Entries of list_ may be erased singly only behind the last marker,
    // or these positions would no longer point at markers.
    std::vector<std::size_t> markers_;  // positions of the markers in list_
    // Starts with one false entry for id 0 and grows by one per node opened, so reconstruct() can
    // test an entry without searching the stack.
    std::vector<bool> alive_{false};  // by id: still on the stack
    // Nodes made so far, texts and comments included. Closing an element doesn't lower it.
    std::size_t elements_ = 0;
    std::size_t attributes_ = 0;
    std::size_t work_ = 0;
    std::uint32_t form_ = 0;  // id of the open form, 0 when none
    // Never reset; from then on raw text elements are read as markup.
    bool frameset_seen_ = false;
    bool over_ = false;

    static constexpr std::size_t kRootElements = 3;  // html, head or body
    // A character's stack lookup is a plain pointer comparison per entry, a
    // tag's scope check some twenty-five times dearer (measured).
    static constexpr std::size_t kTextScanCheapness = 25;

    bool is_integration(const Open& o) const {
        return o.ns != Ns::html && is_foreign_boundary(o.name, o.ns == Ns::svg);
    }

    // False inside an integration point, so start tags there go by the HTML rules although the top
    // element is foreign.
    bool in_foreign() const { return !stack_.empty() && stack_.back().ns != Ns::html && !is_integration(stack_.back()); }

    bool breaks_out(const Tag& t) const {
        if (kind_of(t.name) & kBreakout) return true;
        // A font tag leaves foreign content only with one of three attributes. They are seen here
        // only if the tokenizer's `keep` names them.
        if (t.name != "font") return false;
        return std::any_of(t.kept.begin(), t.kept.end(), [](const Attribute& a) {
            return a.name == "color" || a.name == "face" || a.name == "size";
        });
    }

    std::uint32_t push(std::string_view name, Ns ns) {
        // The id is the size before push_back, so alive_[id] is the entry just added.
        const auto id = static_cast<std::uint32_t>(alive_.size());
        alive_.push_back(true);
        stack_.push_back({std::string(name), ns, id, ns == Ns::html ? kind_of(name) : 0});
        ++elements_;
        // The root elements count toward the depth: with max_depth 10, seven entries pass and the
        // eighth goes over. The entry is pushed even then, so callers get a valid id.
        if (stack_.size() + kRootElements > budget_.max_depth || elements_ > budget_.max_nodes) over_ = true;
        return id;
    }

    // For nodes that are never put on the stack.
    void count_node() {
        if (++elements_ > budget_.max_nodes) over_ = true;
    }

    // The parser's work per token grows with the open elements it scans
    // (scopes, the formatting list); counted in stack entries a tag scans.
    void scan_work(std::size_t entries) {
        // The extra 1 makes a token cost something even when nothing is open.
        work_ += entries + 1;
        if (work_ > budget_.max_scan_work) over_ = true;
    }

    // Closing a cell, caption, template, applet, object or marquee ends its
    // scope of the formatting list, however it is closed.
    void pop() {
        // The reference dies with pop_back, so everything needed from the entry is read before
        // that. The stack must not be empty.
        const Open& o = stack_.back();
        alive_[o.id] = false;
        // A form closed along with an ancestor gives up its place, and a later form tag opens
        // again.
        if (o.id == form_) form_ = 0;
        const bool ends_scope = o.ns == Ns::html && (o.kind & kMarker) != 0;
        stack_.pop_back();
        if (ends_scope) clear_to_marker();
    }

    // Closes the entry at `index` and all above it, leaving `index` entries. It goes through
    // pop(), so markers and form_ are kept in step.
    void pop_through(std::size_t index) {
        while (stack_.size() > index) pop();
    }

    // Takes one entry out of the middle while its descendants stay open. It doesn't clear the
    // formatting list as pop() does, so it suits formatting elements and forms but not an element
    // that opened a marker.
    void erase_at(std::size_t index) {
        alive_[stack_[index].id] = false;
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // The pointer is good until the stack next changes.
    const Open* top() const { return stack_.empty() ? nullptr : &stack_.back(); }
    bool top_is(std::string_view name) const { return top() && top()->ns == Ns::html && top()->name == name; }

    // Index of the nearest open `name` in scope, kNone when none.
    std::size_t in_scope(std::string_view name, std::initializer_list<std::string_view> also = {}) const {
        // The name is tested before the boundary, so a boundary element such as td can be found by
        // its own name. Foreign elements are passed over unless they are integration points.
        // `also` adds further boundaries, for example button when looking for a p.
        for (std::size_t k = stack_.size(); k > 0; --k) {
            const Open& o = stack_[k - 1];
            if (o.ns == Ns::html && o.name == name) return k - 1;
            if (o.ns != Ns::html ? is_integration(o) : (o.kind & kScopeBoundary) != 0) return kNone;
            if (o.ns == Ns::html && std::find(also.begin(), also.end(), o.name) != also.end()) return kNone;
        }
        return kNone;
    }

    // Wider than in_scope: cells and captions don't stop the search, just the nearest table or
    // template does. A row of an outer table is therefore out of reach from an inner one.
    std::size_t in_table_scope(std::string_view name) const {
        for (std::size_t k = stack_.size(); k > 0; --k) {
            const Open& o = stack_[k - 1];
            if (o.ns != Ns::html) continue;
            if (o.name == name) return k - 1;
            if (o.name == "table" || o.name == "template") return kNone;
        }
        return kNone;
    }

    // Finds a select when nothing but option and optgroup lies above it. Inside a template within
    // a select this gives kNone, and the ordinary rules apply there.
    std::size_t select_index() const {
        for (std::size_t k = stack_.size(); k > 0; --k) {
            const Open& o = stack_[k - 1];
            if (o.ns == Ns::html && o.name == "select") return k - 1;
            if (o.ns != Ns::html || (o.name != "option" && o.name != "optgroup")) return kNone;
        }
        return kNone;
    }

    // Pops from the top while the elements may end without an end tag, and stops at `except`,
    // which the caller then pops itself. With li and p open and "li" excepted, the p goes and the
    // li stays.
    void generate_implied_end(std::string_view except = {}) {
        while (top() && top()->ns == Ns::html && (top()->kind & kImpliedEnd) && top()->name != except)
            pop();
    }

    // An open button hides a p outside it, so a block inside the button leaves that p open.
    void close_p() {
        if (auto p = in_scope("p", {"button"}); p != kNone) pop_through(p);
    }

    // Index just after the last marker (entries before it are out of reach).
    std::size_t last_marker() const { return markers_.empty() ? 0 : markers_.back() + 1; }

    // Call it once for each kMarker element pushed: pop() removes one marker per such element, and
    // a missing one would make it clear an outer scope.
    void add_marker() {
        markers_.push_back(list_.size());
        list_.push_back({});
    }

    // Drops the last marker and everything behind it; with no marker the whole list goes.
    void clear_to_marker() {
        if (markers_.empty()) {
            list_.clear();
            return;
        }
        list_.resize(markers_.back());
        markers_.pop_back();
    }

    // Sees entries behind the last marker alone, so inside a cell an a opened outside the table is
    // not found.
    std::size_t listed(std::string_view name) const {
        for (std::size_t k = list_.size(); k > last_marker(); --k)
            if (list_[k - 1].name == name) return k - 1;
        return kNone;
    }

    // Gives kNone for an element already closed, though its entry may still be in the formatting
    // list.
    std::size_t stack_index(std::uint32_t id) const {
        for (std::size_t k = stack_.size(); k > 0; --k)
            if (stack_[k - 1].id == id) return k - 1;
        return kNone;
    }

    // Goes back to the latest entry still open, or to the marker, then reopens all entries after
    // it in their old order. For `<p><b><i></p>x` the end tag closes b and i, and the text opens
    // both again: two more nodes. Each further paragraph with text repeats this, which is how a
    // short page can grow a large tree.
    void reconstruct() {
        std::size_t k = list_.size();
        while (k > last_marker() && !alive_[list_[k - 1].id]) --k;
        for (; k < list_.size(); ++k) {
            // Storing the new id makes the entry count as open, so the next text doesn't open it
            // again.
            list_[k].id = push(list_[k].name, Ns::html);
            if (over_) return;
        }
    }

    void add_formatting(const Tag& t) {
        // At most three equal entries since the last marker (equal as written
        // here; the parser's own comparison only merges more).
        std::size_t equal = 0, earliest = kNone;
        for (std::size_t k = list_.size(); k > last_marker(); --k) {
            if (list_[k - 1].name == t.name && list_[k - 1].attributes == t.attribute_text) {
                ++equal;
                earliest = k - 1;
            }
        }
        // The walk runs from newest to oldest, so `earliest` is the oldest match. A fourth plain
        // `<b>` replaces the first and the list stays at three, while tags with differing
        // attributes all stay and count toward max_formatting.
        if (equal >= 3) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(earliest));
        list_.push_back({t.name, std::string(t.attribute_text), push(t.name, Ns::html)});
        if (list_.size() - last_marker() > budget_.max_formatting) over_ = true;
    }

    // The adoption agency: the formatting element's node moves above the
    // first special element opened after it; with none, the stack is popped
    // down to it.
    void adoption_agency(std::string_view name) {
        // On top of the stack but no longer listed: a plain pop is enough.
        if (top_is(name) && listed(name) == kNone) {
            pop();
            return;
        }
        const std::size_t entry = listed(name);
        if (entry == kNone) {
            any_other_end(name);
            return;
        }
        const std::size_t at = stack_index(list_[entry].id);
        // Listed but already closed: forgetting the entry stops it from being reopened.
        if (at == kNone) {
            list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(entry));
            return;
        }
        // Open but out of scope, so the end tag is ignored.
        if (in_scope(name) != at) return;
        std::size_t furthest = kNone;
        for (std::size_t k = at + 1; k < stack_.size(); ++k) {
            if (stack_[k].ns != Ns::html || (stack_[k].kind & kSpecial)) {
                furthest = k;
                break;
            }
        }
        if (furthest == kNone) {
            // Everything popped here is HTML and not special. Elements that open a marker are all
            // special, so this pop can't shorten the formatting list and `entry` stays valid for
            // the erase.
            pop_through(at);
            list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(entry));
            return;
        }
        // Copied first, because erasing shifts the entries and would leave a reference pointing at
        // another element.
        const std::string moved = stack_[at].name;
        erase_at(at);
        const auto id = static_cast<std::uint32_t>(alive_.size());
        alive_.push_back(true);
        // After the erase, the special element sits at furthest - 1, so inserting at `furthest`
        // lands right above it. [b, div, i] with b at 0 and div at 1 becomes [div, i] and then
        // [div, b, i]. The depth is unchanged, so just the node count needs a check.
        stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(furthest), Open{moved, Ns::html, id, kind_of(moved)});
        list_[entry].id = id;
        ++elements_;
        if (elements_ > budget_.max_nodes) over_ = true;
    }

    // The walk ends at the first special element or integration point: a `</span>` inside a div
    // can't close a span around that div.
    void any_other_end(std::string_view name) {
        for (std::size_t k = stack_.size(); k > 0; --k) {
            const Open& o = stack_[k - 1];
            if (o.ns == Ns::html && o.name == name) {
                // The exception keeps the matching entry open, so index k - 1 is still right for
                // the pop below.
                generate_implied_end(name);
                pop_through(k - 1);
                return;
            }
            if (o.ns != Ns::html ? is_integration(o) : (o.kind & kSpecial) != 0) return;
        }
    }

    // True when no cell or caption lies between the table and the next tag.
    bool in_table_context() const {
        return top() && top()->ns == Ns::html &&
               (top()->name == "table" || top()->name == "tbody" || top()->name == "thead" ||
                top()->name == "tfoot" || top()->name == "tr");
    }

    // Pops foreign elements as well and stops at an empty stack. Callers have made sure a table is
    // open, so it ends there at the latest.
    void clear_to(std::initializer_list<std::string_view> context) {
        while (top() && !(top()->ns == Ns::html &&
                          std::find(context.begin(), context.end(), top()->name) != context.end()))
            pop();
    }

    // A table part met where a cell, caption or row is open closes it first.
    void close_open_table_parts(std::string_view name) {
        for (std::string_view cell : {"td", "th", "caption"}) {
            if (auto at = in_table_scope(cell); at != kNone) pop_through(at);
        }
        // A new row closes the open one, a new section closes row and section. A new cell closes
        // just the previous cell and stays in its row.
        if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") {
            if (auto at = in_table_scope("tr"); at != kNone) pop_through(at);
        }
        if (name == "tbody" || name == "thead" || name == "tfoot") {
            for (std::string_view section : {"tbody", "thead", "tfoot"})
                if (auto at = in_table_scope(section); at != kNone) pop_through(at);
        }
    }

    // Raw text only where the parser surely reads it so (no SVG or MathML
    // open, no frameset seen); elsewhere reading the text as markup sees
    // every tag the parser might.
    bool certain_html() const {
        return !frameset_seen_ &&
               std::none_of(stack_.begin(), stack_.end(), [](const Open& o) { return o.ns != Ns::html; });
    }

    Content raw_content(std::uint32_t kind) const {
        // The fallback is data: reading raw text as markup can show extra tags, while skipping
        // real markup would hide some.
        if (!certain_html()) return Content::data;
        if (kind & kRcdata) return Content::rcdata;
        if (kind & kRawtext) return Content::rawtext;
        return Content::data;
    }

    // The cases are tried in order and the first that fits returns, so their order matters: the
    // select and table rules must come before the general ones.
    Content html_start(const Tag& t) {
        const std::string& n = t.name;
        const std::uint32_t kind = kind_of(n);
        if (n == "frameset") frameset_seen_ = true;
        // These elements aren't kept on the stack, so a repeated tag adds no depth.
        if (n == "html" || n == "body" || n == "head" || n == "frameset" || n == "frame") return Content::data;

        if (select_index() != kNone) {
            if (n == "option") {
                if (top_is("option")) pop();
                push(n, Ns::html);
            } else if (n == "optgroup") {
                // The option must go first, as it lies above the optgroup.
                if (top_is("option")) pop();
                if (top_is("optgroup")) pop();
                push(n, Ns::html);
            } else if (n == "select") {
                // A select tag inside a select acts as its end tag and opens nothing.
                pop_through(select_index());
            } else if (n == "input" || n == "keygen" || n == "textarea" || (kind & kTablePart) || n == "table") {
                // These tags close the select and are then handled as if it had not been there.
                // Each such call follows at least one pop, so the recursion ends.
                pop_through(select_index());
                return html_start(t);
            } else if (n == "script") {
                push(n, Ns::html);
                return raw_content(kind);
            } else if (n == "template") {
                push(n, Ns::html);
                add_marker();
            }
            return Content::data;  // everything else is ignored there
        }

        if (kind & kTablePart) {
            if (in_table_scope("table") == kNone) return Content::data;  // ignored outside tables
            close_open_table_parts(n);
            if (n == "caption" || n == "colgroup" || n == "tbody" || n == "thead" || n == "tfoot") {
                clear_to({"table", "template"});
                push(n, Ns::html);
                if (n == "caption") add_marker();
            } else if (n == "col") {
                // A col outside a colgroup brings its own; further cols then share it.
                if (!top_is("colgroup")) {
                    clear_to({"table", "template"});
                    push("colgroup", Ns::html);
                }
            } else if (n == "tr") {
                clear_to({"table", "tbody", "thead", "tfoot", "template"});
                if (top_is("table")) push("tbody", Ns::html);
                push(n, Ns::html);
            } else {  // td, th
                clear_to({"table", "tbody", "thead", "tfoot", "tr", "template"});
                // Missing levels are added: `<table><td>` pushes tbody, tr and td, so one tag can
                // add three levels.
                if (top_is("table")) push("tbody", Ns::html);
                if (!top_is("tr")) push("tr", Ns::html);
                push(n, Ns::html);
                add_marker();
            }
            return Content::data;
        }
        // Any tag that gets this far ends an open colgroup.
        if (top_is("colgroup")) pop();

        // A table directly inside a table, section or row closes the outer one; inside a cell it
        // nests.
        if (n == "table" && in_table_context()) {
            if (auto at = in_table_scope("table"); at != kNone) pop_through(at);
        }
        if (n == "svg" || n == "math") {
            reconstruct();
            if (!t.self_closing) push(n, n == "svg" ? Ns::svg : Ns::math);
            return Content::data;
        }
        if (kind & kVoid) {
            count_node();
            // The names listed don't reopen formatting elements; the other void ones, such as img
            // and br, do.
            if (n != "meta" && n != "link" && n != "base" && n != "basefont" && n != "bgsound" && n != "param" &&
                n != "source" && n != "track" && n != "hr" && n != "col" && n != "frame")
                reconstruct();
            if (n == "hr") close_p();
            return Content::data;
        }
        if (n == "form") {
            // While a form is open, another form tag is ignored.
            if (form_ != 0) return Content::data;
            close_p();
            form_ = push(n, Ns::html);
            return Content::data;
        }
        if (n == "li" || n == "dd" || n == "dt") {
            // Closes the previous item of the same list; for dd and dt either one counts. A
            // special element stops the walk, apart from address, div and p, so in `<li><ul><li>`
            // the ul protects the outer li, while in `<li><div><li>` the first li is closed with
            // its div.
            for (std::size_t k = stack_.size(); k > 0; --k) {
                const Open& o = stack_[k - 1];
                const bool same = o.ns == Ns::html && (o.name == n || (n != "li" && (o.name == "dd" || o.name == "dt")));
                if (same) {
                    // The view passed on points into the stack entry itself. That holds because
                    // only entries above it are popped in this call.
                    generate_implied_end(o.name);
                    pop_through(k - 1);
                    break;
                }
                const bool special = o.ns != Ns::html ? is_integration(o) : (o.kind & kSpecial) != 0;
                if (special && o.name != "address" && o.name != "div" && o.name != "p") break;
            }
            close_p();
            push(n, Ns::html);
            return Content::data;
        }
        if (kind & kClosesP) {
            close_p();
            // A heading tag directly inside a heading closes that one, whatever its level.
            if ((kind & kHeading) && top() && top()->ns == Ns::html && (top()->kind & kHeading)) pop();
            push(n, Ns::html);
            if (n == "plaintext") return certain_html() ? Content::plaintext : Content::data;
            // In this group xmp alone has raw text; for the others this gives data.
            return raw_content(kind);
        }
        if (n == "button") {
            // Buttons don't nest: an open one in scope is closed with all it holds.
            if (auto at = in_scope("button"); at != kNone) {
                generate_implied_end();
                pop_through(at);
            }
            reconstruct();
            push(n, Ns::html);
            return Content::data;
        }
        if (kind & kFormatting) {
            if (n == "a" && listed("a") != kNone) {
                const std::uint32_t id = list_[listed("a")].id;
                adoption_agency("a");
                for (std::size_t k = list_.size(); k > 0; --k)
                    if (list_[k - 1].id == id) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(k - 1));
                if (auto at = stack_index(id); at != kNone) erase_at(at);
            }
            if (n == "nobr" && in_scope("nobr") != kNone) adoption_agency("nobr");
            // Earlier formatting is reopened first, so it ends up around the new element, and the
            // entries keep the order of the stack.
            reconstruct();
            add_formatting(t);
            return Content::data;
        }
        if (n == "option" || n == "optgroup") {
            if (top_is("option")) pop();
        }
        if (n == "rb" || n == "rtc" || n == "rp" || n == "rt") {
            // rp and rt may stay inside an open rtc, while rb and rtc close it.
            if (in_scope("ruby") != kNone) generate_implied_end(n == "rp" || n == "rt" ? "rtc" : "");
        }
        if (kind & (kRcdata | kRawtext)) {
            push(n, Ns::html);
            return raw_content(kind);
        }
        // The remaining names, such as span and unknown ones, nest without limit other than the
        // budget.
        reconstruct();
        push(n, Ns::html);
        if (kind & kMarker) add_marker();
        return Content::data;
    }

    void html_end(const std::string& n) {
        const std::uint32_t kind = kind_of(n);
        // Not on the stack, so there is nothing to close.
        if (n == "html" || n == "body" || n == "head") return;
        if (kind & kFormatting) {
            adoption_agency(n);
            return;
        }
        if (n == "p") {
            if (auto at = in_scope("p", {"button"}); at != kNone) {
                generate_implied_end("p");
                pop_through(at);
            } else {
                count_node();  // the parser opens and closes an empty p
            }
            return;
        }
        if (n == "li") {
            // A list opened inside the item hides it: `</li>` directly within a nested ul is
            // ignored.
            if (auto at = in_scope("li", {"ol", "ul"}); at != kNone) {
                generate_implied_end("li");
                pop_through(at);
            }
            return;
        }
        if (kind & kHeading) {
            std::size_t at = kNone;
            // An end tag of any level closes the nearest open heading, so `</h3>` ends an h2. The
            // largest index is the one nearest the top.
            for (std::string_view h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
                const std::size_t k = in_scope(h);
                if (k != kNone && (at == kNone || k > at)) at = k;
            }
            if (at != kNone) {
                generate_implied_end();
                pop_through(at);
            }
            return;
        }
        if (n == "form") {
            const std::uint32_t id = form_;
            form_ = 0;
            if (id == 0) return;
            // Takes out the form alone; elements opened in it and not yet closed stay open. form_
            // is cleared before this, so a new form may follow even when this one can't be
            // removed.
            if (auto at = stack_index(id); at != kNone && in_scope("form") == at) erase_at(at);
            return;
        }
        // `</br>` acts like a br start tag.
        if (n == "br") {
            reconstruct();
            count_node();
            return;
        }
        if (kind & kTablePart || n == "table" || n == "select" || n == "template") {
            // select has a scope rule of its own; the others are looked up to the nearest table or
            // template. An end tag with no match is ignored.
            const std::size_t at = n == "select" ? select_index() : in_table_scope(n);
            if (at == kNone) return;
            pop_through(at);
            return;
        }
        if (kind & kRcdata || kind & kRawtext) {
            if (top_is(n)) pop();
            return;
        }
        if (kind & kSpecial) {
            if (auto at = in_scope(n); at != kNone) {
                generate_implied_end();
                pop_through(at);
            }
            return;
        }
        any_other_end(n);
    }
};

// '<' is escaped in each case so that text can't turn into a tag. '&' depends on the source: in
// ordinary text `&lt;` is already a reference and stays, in CDATA or raw text it is literal and
// becomes `&amp;lt;`.
void append_escaped_text(std::string& out, std::string_view text, bool escape_amp) {
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '&' && escape_amp)
            out += "&amp;";
        else
            out += c;
    }
}

}  // namespace html_model

// Returns true when the page ends with no limit passed. over() is tested before each token, so eof
// is reached only within the budget, and work stops at the token that goes over.
bool html_within_budget(std::string_view html, const HtmlBudget& budget) {
    using namespace html_model;
    Tokenizer tokens(html);
    tokens.keep = {"color", "face", "size"};  // a font with these leaves SVG and MathML
    TreeModel model(budget);
    // CDATA sections are read as comments: should the parser take one for
    // text, this reads the markup inside it and sees more, never less.
    while (!model.over()) {
        switch (tokens.next()) {
            case TokenKind::eof: return true;
            case TokenKind::start:
                // Raw text ignores "/>" on its start tag.
                if (const Content c = model.start(tokens.tag); c != Content::data) tokens.enter(c);
                break;
            case TokenKind::end: model.end(tokens.tag); break;
            case TokenKind::text:
            case TokenKind::cdata: model.text(tokens.text); break;
            case TokenKind::comment:
            case TokenKind::doctype: model.comment(); break;
            case TokenKind::cut_tag: model.count_attributes(tokens.tag); break;
            default: break;
        }
    }
    return false;
}

// Writes out the doctype, html, head, body, meta, link, h1, a, title, script and style. Other tags
// and comments are dropped while the text inside stays. max_elements limits the start tags
// written, not the text. left_out may be null.
std::string flatten_html(std::string_view html, std::size_t max_elements, FlattenedOut* left_out) {
    using namespace html_model;
    // In bytes of the page's own text, before quotes grow into references.
    constexpr std::size_t kMaxValue = 2048;
    Tokenizer tokens(html);
    // Must include each attribute that a write_start call below asks for; one missing here would
    // never be written.
    tokens.keep = {"name", "property", "content", "rel", "href", "type"};
    std::string out;
    out.reserve(html.size() / 2);
    std::vector<std::string> open;  // h1 and a, closed in order
    std::size_t elements = 0;
    std::size_t foreign = 0;  // open svg and math elements
    bool doctype_done = false;
    std::string raw_kept;     // the raw text element just opened, when kept
    bool raw_amp = false;     // whether its text is written as text with & escaped

    // Closes the innermost open `name` and whatever was opened after it, last first: with [h1, a]
    // open, closing h1 writes `</a></h1>`. If it isn't open nothing is written, so stray end tags
    // vanish.
    auto close_through = [&](std::string_view name) {
        auto it = std::find(open.rbegin(), open.rend(), name);
        if (it == open.rend()) return;
        const auto keep = static_cast<std::size_t>(open.rend() - it) - 1;
        while (open.size() > keep) {
            out += "</" + open.back() + ">";
            open.pop_back();
        }
    };
    // Attributes come out in the order of `attrs`, not of the page, and missing ones are skipped.
    auto write_start = [&](std::string_view name, const Tag& t, std::initializer_list<std::string_view> attrs) {
        out += '<';
        out += name;
        for (std::string_view a : attrs) {
            for (const Attribute& have : t.kept) {
                if (have.name != a) continue;
                out += ' ';
                out += a;
                out += "=\"";
                // The value goes between double quotes whatever the page used, so a '"' from a
                // single-quoted value must be escaped. '&' stays, because the value is still in
                // its source form.
                for (char c : have.value.substr(0, kMaxValue)) {
                    if (c == '"')
                        out += "&quot;";
                    else
                        out += c;
                }
                out += '"';
            }
        }
        out += '>';
        ++elements;
    };

    for (;;) {
        // Has to be set before next(), which uses it to tell CDATA text from a comment.
        tokens.foreign = foreign > 0;
        const TokenKind kind = tokens.next();
        if (kind == TokenKind::eof || kind == TokenKind::cut_tag) break;
        // The doctype is copied only when nothing but comments came before it; later ones are
        // dropped.
        if (kind != TokenKind::doctype && kind != TokenKind::comment) doctype_done = true;
        switch (kind) {
            case TokenKind::doctype:
                if (!doctype_done) out += tokens.text;
                doctype_done = true;
                break;
            case TokenKind::text: append_escaped_text(out, tokens.text, false); break;
            case TokenKind::cdata: append_escaped_text(out, tokens.text, true); break;
            case TokenKind::raw_text:
                if (raw_kept.empty()) {
                    // The element's tag was dropped, so its content is written as ordinary text.
                    append_escaped_text(out, tokens.text, raw_amp);
                } else if (raw_kept == "title") {
                    append_escaped_text(out, tokens.text, false);
                } else {
                    // Nothing inside may end the element early or start a tag.
                    for (char c : tokens.text) {
                        // A reference such as &lt; would not be decoded inside script or style, so
                        // the character is replaced by U+FFFD, written as its three UTF-8 bytes.
                        if (c == '<')
                            out += "\xEF\xBF\xBD";
                        else
                            out += c;
                    }
                }
                break;
            case TokenKind::start: {
                const Tag& t = tokens.tag;
                const std::string& n = t.name;
                const std::uint32_t k = kind_of(n);
                raw_kept.clear();
                // Inside SVG or MathML a title or style holds markup, so raw reading is limited to
                // foreign == 0.
                if (foreign == 0 && (k & (kRcdata | kRawtext) || n == "plaintext")) {
                    tokens.enter(n == "plaintext" ? Content::plaintext
                                                  : (k & kRcdata) ? Content::rcdata : Content::rawtext);
                    // References are live in a title or textarea, so their '&' is left alone; in
                    // the other raw elements '&' is literal.
                    raw_amp = (k & kRawtext) || n == "plaintext";
                    // With no room left, or for an element such as textarea, the tag is dropped
                    // and raw_kept stays empty, which sends the content to the plain text branch
                    // above.
                    if (elements < max_elements && (n == "title" || n == "script" || n == "style")) {
                        raw_kept = n;
                        write_start(n, t, {"type"});
                        raw_amp = false;
                    }
                    break;
                }
                if (n == "svg" || n == "math") {
                    // A self-closing tag has no end tag to count back down. The tags themselves
                    // are not written.
                    if (!t.self_closing) ++foreign;
                    break;
                }
                if (elements >= max_elements) {
                    // Tells the caller how many h1 start tags were dropped for lack of room.
                    if (left_out && n == "h1") ++left_out->h1;
                    break;
                }
                if (n == "html" || n == "head" || n == "body") {
                    write_start(n, t, {});
                } else if (n == "meta") {
                    write_start(n, t, {"name", "property", "content"});
                } else if (n == "link") {
                    write_start(n, t, {"rel", "href"});
                } else if (n == "h1" || n == "a") {
                    // Ending an open element of the same name first keeps h1 and a from nesting in
                    // themselves. With [a, h1] open, a new a closes both.
                    close_through(n);
                    write_start(n, t, {"href"});
                    open.push_back(n);
                }
                break;
            }
            case TokenKind::end: {
                const std::string& n = tokens.tag.name;
                // The test keeps a stray end tag from wrapping the unsigned counter below zero.
                if ((n == "svg" || n == "math") && foreign > 0) --foreign;
                if (!raw_kept.empty() && n == raw_kept) {
                    out += "</" + n + ">";
                    raw_kept.clear();
                } else if (n == "h1" || n == "a") {
                    close_through(n);
                }
                break;
            }
            default: break;
        }
    }
    return out;
}

}  // namespace korvessa::reports
