/*
 * Validates, repairs, measures and reads UTF-8 text, from single characters up to ratings and
 * review counts. sequence_at is the one decoder beneath it all: validation, repair, next_char and
 * the white-space helpers step through a string by the length it reports. On bad bytes it reports
 * how many to step over instead, so the loops built on it move on even over broken input. The
 * functions share no state, and the number readers answer with nothing rather than a partial
 * value.
 */
#include "scanner/parser/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <system_error>

namespace korvessa::scanner::parser::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The same character as kReplacement, already encoded, so that repair can append its three bytes
// directly.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of its maximal ill-formed prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad, char32_t* out) {
    // Reads p[0] at once, so the caller must make sure that i < s.size().
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t left = s.size() - i;
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        if (out) *out = b0;
        return 1;
    }
    std::size_t need = 0;
    // Only the second byte can have a narrower range than 80..BF. After E0 and F0 the raised lower
    // bound refuses overlong forms, after ED the upper bound refuses surrogates, and after F4 it
    // refuses values above U+10FFFF. Lead bytes C0 and C1 could only start overlong forms and fall
    // to the last branch.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < need; ++k) {
        if (k >= left) break;
        const unsigned char b = p[k];
        if (k == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
    }
    // k counts the bytes that still fitted. For E2 82 41 it stops at 2, so E2 82 is one bad unit
    // and the 41 is decoded afterwards as a character of its own.
    if (k < need) {
        bad = k;
        return 0;
    }
    if (out) {
        // Keeps the payload bits of the lead byte, then adds six per continuation byte: E2 82 AC
        // gives 2, then 0x82, then 0x20AC.
        char32_t c = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        for (std::size_t j = 1; j < need; ++j) c = (c << 6) | (p[j] & 0x3F);
        *out = c;
    }
    return need;
}

bool is_ascii(std::string_view s) {
    for (char ch : s) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Whether s[i..] starts with white space; sets its byte length.
bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    // Needs i < s.size(). len is set for other characters too, because the callers use it to step
    // on whatever the answer is.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return is_ascii_space(b);
    }
    std::size_t j = i;
    const char32_t c = next_char(s, j);
    len = j - i;
    return is_white_space(c);
}

// [+-]? digits* ( '.' digits* )? with at least one digit.
bool is_plain_decimal(std::string_view s) {
    // "5", "5." and ".5" pass; "", "+" and "." fail for want of a digit, and exponents are
    // refused.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digit = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Eight ASCII bytes at a time: pages are mostly ASCII.
        while (i + 8 <= n) {
            // memcpy allows a read from an unaligned address. The mask tests the top bit of each
            // byte, so byte order does not matter.
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast loop may have used up the input, and sequence_at must not be called at the end.
        if (i >= n) break;
        std::size_t bad = 0;
        const std::size_t len = sequence_at(s, i, bad, nullptr);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

Utf8Text::Utf8Text(std::string_view bytes) : view_(bytes) {
    // Here view_ still points at the caller's bytes, which must then outlive this object.
    if (is_valid_utf8(bytes)) return;
    repaired_.reserve(bytes.size() + 16);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = sequence_at(bytes, i, bad, nullptr);
        if (len == 0) {
            repaired_.append(kReplacementUtf8);
            // Steps over the whole ill-formed prefix, so it yields one replacement character and
            // not one per byte.
            i += bad;
        } else {
            repaired_.append(bytes.substr(i, len));
            i += len;
        }
    }
    // Set only after the last append, since a growing string may move its buffer and leave an
    // earlier view dangling.
    view_ = repaired_;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Needs i < s.size(). i moves by at least one byte even on bad input, so a loop over it ends.
char32_t next_char(std::string_view s, std::size_t& i) {
    std::size_t bad = 0;
    char32_t c = 0;
    const std::size_t len = sequence_at(s, i, bad, &c);
    if (len == 0) {
        i += bad;
        return kReplacement;
    }
    i += len;
    return c;
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t len = 0;
    while (b < s.size() && white_space_at(s, b, len)) b += len;
    // Walk forward remembering where the last non-space character ends:
    // decoding backwards is not needed for the short texts trimmed here.
    std::size_t end = b;
    std::size_t i = b;
    while (i < s.size()) {
        const bool space = white_space_at(s, i, len);
        i += len;
        if (!space) end = i;
    }
    // The result points into s. For " a b " b is 1 and end is 4, which gives "a b"; for white
    // space alone both equal the size and the result is empty.
    return s.substr(b, end - b);
}

std::string collapse_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    std::size_t i = 0;
    std::size_t len = 0;
    while (i < s.size()) {
        if (white_space_at(s, i, len)) {
            // Leading white space sets nothing because out is still empty, and trailing white
            // space leaves a pending space that is never written. Ill-formed bytes are not white
            // space and are copied unchanged.
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    Utf8Text valid(s);
    const std::string_view v = valid.view();
    // ICU takes a 32-bit length. Longer text, like text on which the mapping fails, comes back
    // repaired but with its case unchanged.
    if (v.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(v);
    std::string out;
    out.reserve(v.size() + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(v.data(), static_cast<std::int32_t>(v.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(v);
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // An empty pattern is found at every position without moving pos, so the loop below would
    // never end.
    if (from.empty()) return std::string(s);
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos)).append(to);
        // Resumes after the hit in s, so inserted text is not searched again: "aaa" with "aa"
        // replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::optional<double> read_decimal(std::string_view s) {
    // Needed before from_chars, which would also accept words such as "inf" and "nan". It also
    // guarantees that s is not empty for front().
    if (!is_plain_decimal(s)) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        // from_chars does not accept a leading plus, so either sign is removed here and applied at
        // the end.
        s.remove_prefix(1);
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return negative ? -value : value;
}

// "4,5" reads as 4.5, while "1,234.5" ends up with two points and gives nothing.
std::optional<double> read_rating(std::string_view s) { return read_decimal(replace_all(s, ",", ".")); }

std::optional<std::int32_t> read_review_count(std::string_view s) {
    std::string digits;
    digits.reserve(s.size());
    for (char c : s) {
        if (c != ',' && c != '.') digits.push_back(c);
    }
    std::string_view d = digits;
    bool negative = false;
    if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
        negative = d.front() == '-';
        d.remove_prefix(1);
    }
    if (d.empty()) return std::nullopt;
    std::int64_t value = 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    // Checking after each digit keeps value far inside 64 bits, however long the text is.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    for (char c : d) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace korvessa::scanner::parser::text
