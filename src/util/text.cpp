/*
 * Walks UTF-8 text one code point at a time and trims, cuts, checks or filters it; ASCII folding
 * and the wording of counts work on plain bytes and digits. The Unicode loops share
 * next_code_point, which moves pos forward even over broken bytes, so they always end. Kept
 * characters are copied as the bytes between the old and new position, never encoded again.
 */
#include "util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace korvessa::util {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the code point at text[pos] and advances pos past it. An ill-formed
// sequence (its maximal subpart, as ICU defines it) gives -1.
// The window keeps ICU's 32-bit offsets safe for texts of any size.
UChar32 next_code_point(std::string_view text, std::size_t& pos) {
    // No UTF-8 sequence is longer than four bytes, so the window never cuts a whole one. Callers
    // must pass pos < text.size(), since U8_NEXT reads a byte without checking for an empty
    // window.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, window, c);
    pos += static_cast<std::size_t>(i);
    return c;
}

// The -1 of an ill-formed sequence is not white space, so broken bytes stop a trim and make a text
// non-blank.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (next_code_point(text, pos) < 0) return false;
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        if (next_code_point(text, pos) < 0)
            out += kReplacement;
        else
            out.append(text, start, pos - start);
    }
    return out;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
    return n;
}

std::string trim_unicode(std::string_view text) {
    std::string valid = to_valid_utf8(text);
    std::string_view v = valid;
    // These start crossed, so a text with no visible character leaves begin >= end and gives an
    // empty result. For "  a b " begin becomes 2 and end 5, which keeps "a b".
    std::size_t begin = v.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < v.size();) {
        std::size_t start = pos;
        if (!is_white_space(next_code_point(v, pos))) {
            begin = std::min(begin, start);
            end = pos;
        }
    }
    if (begin >= end) return {};
    return std::string(v.substr(begin, end - begin));
}

bool is_blank_unicode(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!is_white_space(next_code_point(text, pos))) return false;
    return true;
}

std::string truncate_code_points(std::string_view text, std::size_t max_code_points) {
    std::string out;
    std::size_t n = 0;
    // Counts code points, not bytes: a limit of 2 on "añb" keeps "añ", three bytes. An ill-formed
    // sequence uses up one.
    for (std::size_t pos = 0; pos < text.size() && n < max_code_points; ++n) {
        std::size_t start = pos;
        if (next_code_point(text, pos) < 0)
            out += kReplacement;
        else
            out.append(text, start, pos - start);
    }
    return out;
}

namespace {

bool is_bidi_control(UChar32 c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string without_bidi_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // An ill-formed sequence decodes to -1, outside both ranges, so its bytes are copied as
        // they are.
        if (!is_bidi_control(next_code_point(text, pos))) out.append(text, start, pos - start);
    }
    return out;
}

std::string clean_outside_text(std::string_view text, std::size_t max_code_points) {
    std::string out;
    out.reserve(std::min<std::size_t>(text.size(), max_code_points * 4));
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < text.size() && kept < max_code_points;) {
        const std::size_t start = pos;
        const UChar32 c = next_code_point(text, pos);
        if (c < 0) {
            out += kReplacement;
            ++kept;
            continue;
        }
        const bool line_break = (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (line_break) {
            // Adds no space at the start or after another one, so "a\r\nb" becomes "a b": the CR
            // adds the space and the LF finds it there.
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
                ++kept;
            }
            continue;
        }
        // Line breaks were handled above, so they are not dropped here. Removed characters do not
        // count towards kept.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control || is_bidi_control(c)) continue;
        if (out.empty() && is_white_space(c)) continue;  // leading
        out.append(text, start, pos - start);
        ++kept;
    }
    // Leading white space was skipped in the loop; this takes off the trailing part. It runs after
    // the limit, so the result can be shorter than max_code_points even when more text followed.
    return trim_unicode(out);
}

std::string or_unknown(std::optional<std::string> text) {
    if (text) return std::move(*text);
    return "unknown";
}

// Bytes from 0x80 up are left alone and no locale is consulted, so UTF-8 sequences survive intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string group_thousands(std::int64_t n) {
    // Negated as unsigned because the smallest int64_t has no positive counterpart and negating it
    // directly would overflow.
    const std::uint64_t magnitude =
        n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::string digits = std::to_string(magnitude);
    std::string out = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in "1234567" before index
        // 1 (six left) and index 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string count_noun(std::int64_t n, std::string_view singular, std::string_view plural) {
    // Only exactly 1 takes the singular; 0 and -1 take the plural.
    return group_thousands(n) + " " + std::string(n == 1 ? singular : plural);
}

}  // namespace korvessa::util
