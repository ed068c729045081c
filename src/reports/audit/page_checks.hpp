#pragma once
// The checks the website audit runs on a home page (one parsed document,
// its raw source) and on robots.txt, and the title and readable-text
// extraction shared with the HTTP speed fallback. All pure; no I/O.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "reports/audit/html_bounds.hpp"
#include "reports/audit/sections.hpp"

struct GumboInternalOutput;
struct GumboInternalNode;

namespace korvessa::reports {

// The fixed selectors of the page checks.
enum class WebsiteSelector {
    title,             // title
    meta_description,  // meta[name=description]
    h1,                // h1
    canonical,         // link[rel=canonical]
    og_title,          // meta[property="og:title"]
    og_image,          // meta[property="og:image"]
    viewport,          // meta[name=viewport]
    tel_link,          // a[href^="tel:"]
    jsonld,            // script[type="application/ld+json"]
    body,              // body
};

// What one parse may use. Pages the tree model passes stay far below; the
// limits stop a page that escapes the model.
struct HtmlParseLimits {
    std::size_t memory_bytes = 48u << 20;
    std::chrono::milliseconds cpu_time{3000};
};

// How a page reached the parser.
enum class HtmlParse {
    as_fetched,  // the page itself
    flattened,   // beyond the tree budget or the parse limits: flatten_html of it
    empty,       // not even the flattened page parsed within the limits
};

class ParseArena;

// A page parsed as a complete HTML5 document (html, head and body supplied
// where the source leaves them out). Used on one thread at a time.
class HtmlDocument {
   public:
    explicit HtmlDocument(std::string_view html, const HtmlParseLimits& limits = {});
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // Matching elements in document order.
    [[nodiscard]] std::vector<const GumboInternalNode*> select(WebsiteSelector selector) const;
    [[nodiscard]] const GumboInternalNode* root() const;
    [[nodiscard]] HtmlParse how() const { return how_; }
    // h1 elements of the page that the flattened page left out past its
    // element limit (0 unless flattened): they count as headings all the same.
    [[nodiscard]] std::size_t h1_left_out() const { return left_out_.h1; }

   private:
    bool parse(std::string text, const HtmlParseLimits& limits);

    std::string source_;  // gumbo keeps pointers into it
    std::unique_ptr<ParseArena> arena_;  // owns every node; freed whole, without recursion
    GumboInternalOutput* output_ = nullptr;
    HtmlParse how_ = HtmlParse::as_fetched;
    FlattenedOut left_out_;
};

// Text of every text node below `node`, script and style included, joined
// with nothing between them.
std::string full_text(const GumboInternalNode* node);

std::optional<std::string> first_element_text(const HtmlDocument& doc, WebsiteSelector selector);
std::vector<std::string> element_texts(const HtmlDocument& doc, WebsiteSelector selector);
// The H1 headings of the page: the h1 elements of the document and those
// its flattening left out; none when the page could not be parsed at all.
std::optional<std::uint32_t> count_h1_headings(const HtmlDocument& doc);
std::optional<std::string> first_element_attr(const HtmlDocument& doc, WebsiteSelector selector,
                                              std::string_view attribute);
// The href of every tel: link, as written.
std::vector<std::string> tel_link_addresses(const HtmlDocument& doc);

// Full text of the body (the root element when there is no body).
std::string body_text(const HtmlDocument& doc);
// The body's text without script and style contents, white space as written.
std::string readable_text(const HtmlDocument& doc);
std::uint32_t count_body_words(const HtmlDocument& doc);
// count_body_words, or none when the page could not be parsed at all.
std::optional<std::uint32_t> count_page_words(const HtmlDocument& doc);

bool viewport_allows_zoom(const std::optional<std::string>& content);
bool find_local_business_schema(const HtmlDocument& doc);
bool is_local_business_node(const json::Value& value);

bool has_booking_or_contact(std::string_view raw_body);
bool has_analytics(std::string_view raw_body);
bool has_pixel(std::string_view raw_body);
bool has_mixed_content(std::string_view raw_body);

std::optional<std::string> last_ten_digits(std::string_view text);
std::vector<std::string> alphanumeric_words(std::string_view text);
std::optional<bool> check_nap_consistency(const GoogleProfileSection& profile,
                                          const std::vector<std::string>& tel_addresses,
                                          std::string_view body_text);

bool robots_allows_ai_crawlers(std::string_view robots_txt);

// Title (empty when none) and readable text of an HTML page.
struct TitleAndText {
    std::string title;
    std::string text;
};
TitleAndText page_title_and_text(std::string_view html);

}  // namespace korvessa::reports
