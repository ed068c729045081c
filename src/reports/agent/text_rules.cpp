/*
 * Checks and shortens text handed in by agents: control characters are searched for byte by byte
 * and lengths are counted in code points. The character test comes first, so a text that breaks
 * both rules gets that message.
 */
#include "reports/agent/text_rules.hpp"

#include "util/text.hpp"

namespace korvessa::reports {

namespace {

// U+0000..U+0009, U+000B..U+001F and U+007F..U+009F (C1 controls are two bytes in UTF-8).
bool has_control_other_than_line_feed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
        // 0xc2 leads U+0080 to U+00BF, so the second byte decides: 0xc2 0x85 is refused, 0xc2 0xa0
        // (a no-break space) is not.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> validate_text_field(std::string_view name, std::string_view text,
                                               std::size_t max_chars) {
    if (has_control_other_than_line_feed(text)) return std::string(name) + " contains control characters";
    if (util::count_code_points(text) > max_chars)
        return std::string(name) + " is longer than " + std::to_string(max_chars) + " characters";
    return std::nullopt;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
    if (util::count_code_points(text) <= limit) return std::string(text);
    return util::truncate_code_points(text, limit);
}

}  // namespace korvessa::reports
