/*
 * Decodes a small set of character references and reduces a business name to a key for comparison.
 * The key is built from the decoded, lower-cased name and keeps letters and digits, with single
 * spaces between words.
 */
#include "scanner/parser/names.hpp"

#include <array>
#include <utility>

#include "scanner/parser/text.hpp"

namespace korvessa::scanner::parser {
namespace {

// Order matters: "&amp;" last.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kReferences{{
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
    {"&#x27;", "'"},
    {"&ndash;", "\u2013"},
    {"&mdash;", "\u2014"},
    {"&amp;", "&"},
}};

bool kept_in_key(char32_t c) { return text::is_alphabetic(c) || text::is_numeric(c); }

}  // namespace

std::string decode_html_entities(std::string_view input) {
    std::string out(input);
    if (out.find('&') == std::string::npos) return out;
    // With "&amp;" handled last, "&amp;lt;" ends as the text "&lt;" instead of being decoded twice
    // into "<".
    for (const auto& [from, to] : kReferences) {
        if (out.find(from) != std::string::npos) out = text::replace_all(out, from, to);
    }
    return out;
}

std::string normalize_business_name(std::string_view name) {
    const std::string lower = text::to_lower(decode_html_entities(name));
    std::string key;
    key.reserve(lower.size());
    bool pending_space = false;
    std::size_t i = 0;
    while (i < lower.size()) {
        const std::size_t start = i;
        const char32_t c = text::next_char(lower, i);
        if (text::is_white_space(c)) {
            // A space is written just before the next kept character, so leading, trailing and
            // repeated ones vanish: " Joe&#39;s  Diner! " gives "joes diner".
            pending_space = !key.empty();
        } else if (kept_in_key(c)) {
            if (pending_space) key.push_back(' ');
            pending_space = false;
            key.append(lower, start, i - start);
        }
        // Anything else is dropped and joins its neighbours.
    }
    return key;
}

}  // namespace korvessa::scanner::parser
