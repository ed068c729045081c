/*
 * Turns stored report values into the text a report prints: dates, numbers, data URLs, shortened
 * prose and font CSS. The word, sentence and clause cutters share one path: text is decoded to a
 * vector of code points, a cut is found by index, and the kept range is encoded again, so a cut
 * cannot land inside a multi-byte character. first_fix_pitch joins the parts, taking the fault
 * from check_phrase and passing check_action through whole_detail, which falls back to
 * truncate_at_word. The one thing kept between calls is the font CSS, built by report_font_faces
 * on first use.
 */
#include "reports/render/format.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "reports/render/check_phrases.hpp"
#include "reports/render/format_fonts.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace korvessa::reports {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// A text as code points; the input is made valid UTF-8 first.
std::vector<UChar32> code_points(std::string_view text) {
    const std::string valid = util::to_valid_utf8(text);
    std::vector<UChar32> out;
    // The byte count is an upper bound on the number of code points, so the vector does not grow
    // again.
    out.reserve(valid.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto n = static_cast<std::int32_t>(valid.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        // U8_NEXT moves i past one whole character, which is why the loop header has no increment.
        // It gives a negative value for an ill-formed sequence, stored as U+FFFD.
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

// Encodes the half-open range [from, to). The caller must keep from <= to <= cps.size(): the
// subtraction is unsigned and the index is not checked.
std::string to_utf8(const std::vector<UChar32>& cps, std::size_t from, std::size_t to) {
    std::string out;
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        std::array<std::uint8_t, 4> buf{};
        std::int32_t len = 0;
        [[maybe_unused]] UBool error = false;
        U8_APPEND(buf.data(), len, 4, cps[i], error);
        out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
    }
    return out;
}

bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }
bool is_letter(UChar32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0;
}
bool is_upper(UChar32 c) { return (c >= 'A' && c <= 'Z') || u_hasBinaryProperty(c, UCHAR_UPPERCASE) != 0; }

// A mark ends a sentence at the end of the text, or when white space and then an upper-case letter
// follow. So "4.5" does not split, and neither does "approx. 5 km", since 5 is not upper case.
bool ends_sentence(const std::vector<UChar32>& t, std::size_t i) {
    const UChar32 c = t[i];
    if (c != '.' && c != '!' && c != '?') return false;
    if (i + 1 < t.size()) {
        if (!is_space(t[i + 1])) return false;
        std::size_t j = i + 1;
        while (j < t.size() && is_space(t[j])) ++j;
        if (j < t.size() && !is_upper(t[j])) return false;
    }
    // The initial in "J. Smith" or the g of "e.g." is a one-letter word, not a sentence end.
    if (c == '.' && i > 0 && is_letter(t[i - 1]) && (i == 1 || !is_letter(t[i - 2]))) return false;
    return true;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%Y-%m-%d" exactly; the day checked against its month.
std::optional<std::string> format_plain_date(std::string_view d) {
    // The length test comes first, so the fixed positions read here and in `digits` are inside the
    // text.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (d[i] < '0' || d[i] > '9') return std::nullopt;
            v = v * 10 + (d[i] - '0');
        }
        return v;
    };
    const auto y = digits(0, 4), m = digits(5, 2), day = digits(8, 2);
    if (!y || !m || !day || *m < 1 || *m > 12 || *day < 1) return std::nullopt;
    // February is listed with 29 days and the leap test takes that day away again in other years:
    // 2024-02-29 passes, 2023-02-29 does not, and 1900 is not a leap year while 2000 is.
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    if (*day > kDays[static_cast<std::size_t>(*m - 1)] || (*m == 2 && *day == 29 && !leap))
        return std::nullopt;
    // The day goes through an int and loses its leading zero, while the year is copied as four
    // characters: "2025-03-07" gives "7 Mar 2025".
    return std::to_string(*day) + " " + std::string(kMonths[static_cast<std::size_t>(*m - 1)]) + " " +
           std::string(d.substr(0, 4));
}

}  // namespace

std::string format_report_date(std::string_view text) {
    // The calendar date as written at the time stamp's own offset.
    if (text.size() > 10 && util::parse_rfc3339(text).has_value())
        if (auto d = format_plain_date(text.substr(0, 10))) return *d;
    // Reached by plain dates and by longer text that is not a time stamp; the latter fails the
    // length test in format_plain_date and is returned unchanged.
    if (auto d = format_plain_date(text)) return *d;
    return std::string(text);
}

std::string image_data_url(std::string_view bytes) {
    // The casts matter where char is signed, since a plain char could then never equal 0xFF. Input
    // shorter than three bytes, empty included, is labelled PNG.
    const bool jpeg = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xD8 &&
                      static_cast<unsigned char>(bytes[2]) == 0xFF;
    return std::string("data:") + (jpeg ? "image/jpeg" : "image/png") + ";base64," +
           util::encode_base64(bytes);
}

std::string format_thousands(std::int64_t n) { return util::group_thousands(n); }

std::int64_t round_to_int64(double value) {
    const double r = std::round(value);
    if (std::isnan(r)) return 0;
    // The limit is 2^63, one past the largest int64. Casting a double outside the range is
    // undefined behaviour, so both ends are clamped first, which also catches the infinities.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::string fixed_decimals(double value, int decimals) {
    // printf rounds the exact binary value, ties to even.
    std::array<char, 400> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    if (n < 0) return {};
    // snprintf returns the length the full text would need, not what it stored, so the length is
    // held to the buffer less its terminating null.
    return std::string(buf.data(), std::min(static_cast<std::size_t>(n), buf.size() - 1));
}

std::string ellipsize_chars(std::string_view text, std::size_t max) {
    if (util::count_code_points(text) <= max) return std::string(text);
    return util::truncate_code_points(text, max) + std::string(kEllipsis);
}

std::string truncate_at_word(std::string_view text, std::size_t max) {
    const std::string trimmed = util::trim_unicode(text);
    const auto t = code_points(trimmed);
    if (t.size() <= max) return trimmed;
    std::size_t space = 0;
    // Tests positions max - 1 down to 1. "one two three" with max 9 finds the space at 7 and gives
    // "one two…". Position 0 cannot be white space because the text was trimmed.
    for (std::size_t i = max; i-- > 1;)
        if (is_space(t[i])) {
            space = i;
            break;
        }
    // A first word longer than the limit has no boundary to cut at, so it is cut inside the word.
    if (space == 0) return to_utf8(t, 0, max) + std::string(kEllipsis);
    // `space` may be the last of several white-space characters; stepping back keeps them from
    // standing before the ellipsis.
    std::size_t end = space;
    while (end > 0 && is_space(t[end - 1])) --end;
    return to_utf8(t, 0, end) + std::string(kEllipsis);
}

std::string first_sentence(std::string_view text) {
    const std::string trimmed = util::trim_unicode(text);
    const auto t = code_points(trimmed);
    // Without a sentence end the whole text counts as the sentence, still subject to the
    // 140-character limit.
    std::size_t end = t.size();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (ends_sentence(t, i)) {
            end = i + 1;
            break;
        }
    return ellipsize_chars(to_utf8(t, 0, end), 140);
}

namespace {

bool clause_break(const std::vector<UChar32>& t, std::size_t i) {
    if (t[i] != ',' && t[i] != ';' && t[i] != ':') return false;
    return i + 1 >= t.size() || t[i + 1] < '0' || t[i + 1] > '9';  // 1,234 or 9:30 is one figure
}

bool starts_with_word(const std::vector<UChar32>& t, std::size_t i, std::u32string_view word) {
    // Uses >= because a white-space character must follow the word: "and reply" matches, while
    // "android" or an "and" that ends the text does not.
    if (i + word.size() >= t.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (t[i + k] != static_cast<UChar32>(word[k])) return false;
    return is_space(t[i + word.size()]);
}

// The text before the break at `cut` as a sentence of their own. Cut at a
// comma, the last comma kept joins the last two items, so it reads " and ": "Add your
// city to your profile, keep posting updates, and ask..." cut after
// "updates" reads "Add your city to your profile and keep posting updates.",
// never two clauses spliced with a comma.
std::string closed_clause(const std::vector<UChar32>& t, std::size_t cut) {
    // Read before `cut` moves back over white space, after which t[cut] may no longer be the
    // punctuation. A cut at ';' or ':' skips the comma search and just gets a full stop.
    const bool at_comma = t[cut] == ',';
    while (cut > 0 && is_space(t[cut - 1])) --cut;
    std::size_t comma = cut;
    for (std::size_t i = cut; at_comma && i-- > 0;)
        if (t[i] == ',' && clause_break(t, i)) {
            comma = i;
            break;
        }
    if (comma == cut) return to_utf8(t, 0, cut) + ".";
    std::size_t rest = comma + 1;
    while (rest < cut && is_space(t[rest])) ++rest;
    // An item that already opens with "and" or "or" is joined by a space alone. "Add photos, and
    // reply to reviews, then post" cut at the second comma reads "Add photos and reply to
    // reviews.".
    const bool joined = starts_with_word(t, rest, U"and") || starts_with_word(t, rest, U"or");
    return to_utf8(t, 0, comma) + (joined ? " " : " and ") + to_utf8(t, rest, cut) + ".";
}

// The first sentence when it fits; otherwise cut at the last clause that
// fits and closed as a sentence of its own. Without a clause break, the last
// whole word and "…".
std::string whole_detail(std::string_view text, std::size_t max) {
    const auto t = code_points(util::trim_unicode(text));
    std::size_t end = t.size();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (ends_sentence(t, i)) {
            end = i + 1;
            break;
        }
    if (end <= max) return to_utf8(t, 0, end);
    // Tries breaks from the limit backwards, so the longest closed clause that fits is used.
    for (std::size_t i = std::min(end, max); i-- > 1;) {
        if (!clause_break(t, i)) continue;
        std::string sentence = closed_clause(t, i);
        // Closing can lengthen the text: ", " becoming " and " adds three characters and the full
        // stop one more. A cut at 139 may thus give 143, over the 141 allowed for max 140, and an
        // earlier break is tried. The extra one matches text cut to max plus its ellipsis.
        if (util::count_code_points(sentence) <= max + 1) return sentence;
    }
    return truncate_at_word(to_utf8(t, 0, end), max);
}

}  // namespace

std::optional<FixPitch> first_fix_pitch(const std::vector<Finding>& findings,
                                        const ReportSections& sections) {
    // A title names a fault its check's inputs show, so only such a check can lead.
    for (const Finding& f : findings)
        if (auto phrase = check_phrase(f, sections))
            return FixPitch{std::move(phrase->fault), whole_detail(check_action(f), 140),
                            std::move(phrase->kind)};
    return std::nullopt;
}

std::vector<FixPlanItemView> ai_fix_plan_items(const ReportExtras& extras) {
    std::vector<FixPlanItemView> items;
    if (!extras.ai || !extras.ai->fix_plan) return items;
    // Numbers follow the stored order from 1. Items with blank texts are kept and numbered too.
    std::uint32_t number = 0;
    for (const FixItem& item : *extras.ai->fix_plan)
        items.push_back({util::trim_unicode(item.gap), util::trim_unicode(item.fix),
                         util::trim_unicode(item.effect), ++number});
    return items;
}

std::vector<SheetOverflow> overflowing_sheets(const std::vector<SheetMeasure>& measures,
                                              std::uint32_t tolerance) {
    std::vector<SheetOverflow> out;
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    for (const SheetMeasure& m : measures) {
        // Saturates instead of wrapping, since a wrapped limit would be tiny and report a sheet
        // that fits. With client 1000, tolerance 2 and scroll 1005 the limit is 1002 and the
        // excess 3. Only heights are compared here.
        const std::uint32_t limit = m.client > kMax - tolerance ? kMax : m.client + tolerance;
        if (m.scroll > limit) out.push_back({m.sheet, m.scroll - limit});
    }
    return out;
}

const std::string& report_font_faces() {
    // Magic statics: built once even when several renderings start together.
    static const std::string text = [] {
        std::string css;
        // Family names go into the CSS unquoted, so each word of a name has to be a valid CSS
        // identifier.
        for (const ReportFont& font : report_fonts()) {
            if (!css.empty()) css += "\n  ";
            css += "@font-face { font-family: " + std::string(font.family) +
                   "; font-style: normal; font-weight: " + std::string(font.weight) +
                   "; font-display: swap; src: url(data:font/woff2;base64," +
                   util::encode_base64(font.woff2) + ") format(woff2); }";
        }
        return css;
    }();
    return text;
}

}  // namespace korvessa::reports
