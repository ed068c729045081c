/*
 * Replaces the five characters special to HTML with numeric references, either appending to an
 * existing string or returning a new one.
 */
#include "reports/render_escape.hpp"

namespace korvessa::reports {

void append_html_escaped(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* ref = nullptr;
        switch (text[i]) {
            case '&': ref = "&#38;"; break;
            case '<': ref = "&#60;"; break;
            case '>': ref = "&#62;"; break;
            case '"': ref = "&#34;"; break;
            case '\'': ref = "&#39;"; break;
            default: continue;
        }
        // Plain text is copied in runs: for "a<b", "a" goes out here and start then moves to "b".
        out.append(text.substr(start, i - start));
        out.append(ref);
        start = i + 1;
    }
    out.append(text.substr(start));
}

std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_html_escaped(out, text);
    return out;
}

}  // namespace korvessa::reports
