/*
 * Escapes text for HTML by looking up each byte in a table built at compile time and copying the
 * stretches between special characters whole. Decoding the references of scanned names is left to
 * the scanner's parser.
 */
#include "reports/render/render_escape.hpp"

#include <array>

#include "scanner/parser/names.hpp"

namespace korvessa::reports {
namespace {

// Images and fonts arrive as data URLs of megabytes: runs without a special
// character are copied in one piece.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
    return t;
}();

const char* reference(char c) {
    switch (c) {
        case '&':
            return "&#38;";
        case '<':
            return "&#60;";
        case '>':
            return "&#62;";
        case '"':
            return "&#34;";
        // Stands for the apostrophe. A character added to the table needs its own case here, or it
        // would be written as an apostrophe.
        default:
            return "&#39;";
    }
}

}  // namespace

// For a<b this appends a, then &#60;, then b. UTF-8 bytes above 127 pass unchanged; the unsigned
// cast keeps them from becoming negative indexes.
void append_html_escaped(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        out.append(reference(*p));
        ++p;
    }
}

std::string html_escaped(std::string_view text) {
    std::string out;
    // A lower bound: each special character grows to five bytes.
    out.reserve(text.size());
    append_html_escaped(out, text);
    return out;
}

std::string reader_text(std::string_view scan_text) {
    return scanner::parser::decode_html_entities(scan_text);
}

}  // namespace korvessa::reports
