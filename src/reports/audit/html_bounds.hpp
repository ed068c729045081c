#pragma once
// What the HTML parser is given for an audited page. The parser's time grows
// with the depth of its open-element stack for every tag, and its memory with
// every parse step it keeps; a hostile page (deep or endless nesting,
// formatting elements reopened at every text, huge attribute lists) would
// take minutes or gigabytes. A model of the tree builder reads the page
// first: an ordinary page goes to the parser as fetched, a hostile one is
// flattened into a page that keeps what the checks read (title, meta, link,
// h1, tel: links, scripts and styles, every text) without the nesting.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvessa::reports {

struct HtmlBudget {
    std::size_t max_depth = 256;          // open elements, reopened formatting elements included
    std::size_t max_formatting = 64;      // formatting elements waiting to be reopened
    std::size_t max_nodes = 160'000;      // elements, texts and comments the parser would create
    std::size_t max_attributes = 100'000; // attributes over the whole page
    std::size_t max_tag_attributes = 128; // attributes on one tag
    std::size_t max_scan_work = 40'000'000;  // open elements scanned, summed over tokens
};

// True when the parser may be given the page as it is.
bool html_within_budget(std::string_view html, const HtmlBudget& budget = {});

// What flatten_html left out past its element limit that a count needs.
struct FlattenedOut {
    std::size_t h1 = 0;  // h1 start tags
};

// The page without its nesting: every text kept in order, the elements the
// page checks read kept (at most `max_elements` of them) and closed in order,
// every other tag, comment and attribute dropped. `left_out`, when given,
// counts the h1 elements dropped past the limit, so that the heading count
// stays whole.
std::string flatten_html(std::string_view html, std::size_t max_elements = 20'000,
                         FlattenedOut* left_out = nullptr);

}  // namespace korvessa::reports
