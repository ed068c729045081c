/*
 * Turns free text into single path components and builds the path of a scan's image from them.
 * Text is decoded from UTF-8 into code points, filtered, trimmed and shortened in that form, and
 * only then encoded again, so shortening cannot split a character's bytes. Scan times go from RFC
 * 3339 text to an instant, and are compared and printed in the calendar's zone. No state is kept
 * here between calls.
 */
#include "util/export_names.hpp"

#include "util/text.hpp"

#include <date/tz.h>
#include <unicode/utf8.h>

#include <array>

namespace korvessa::util {

namespace fs = std::filesystem;

namespace {

bool is_replaced(UChar32 c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

// Zero-width characters such as U+200B lie outside these ranges, so they stay in a name as
// ordinary characters.
bool is_name_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_separator(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_name_white_space(c); }

void append_code_point(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buf, static_cast<std::size_t>(n));
}

// U8_NEXT gives a negative value for malformed UTF-8, which becomes U+FFFD; bad bytes therefore do
// not fail the call and the rest of the text is still read.
std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

bool is_trimmed(UChar32 c) { return c == '.' || c == ' '; }

// Only ASCII letters are folded, whatever the locale. "Lpt1" matches, "COM10" does not, because
// the length must be exactly four.
bool is_reserved_stem(std::string_view stem) {
    std::string up(stem);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
    return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

// Missing and unparsable text both give nullopt, so scan_instant goes on to the start time when
// the completion time cannot be read.
std::optional<SysTime> parse_instant(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = parse_rfc3339(*text);
    if (!t) return std::nullopt;
    return std::chrono::time_point_cast<SysTime::duration>(*t);
}

std::optional<SysTime> scan_instant(const ImageScan& s) {
    if (auto t = parse_instant(s.completed_at)) return t;
    return parse_instant(s.started_at);
}

}  // namespace

std::string export_file_name(std::string_view text) {
    std::vector<UChar32> out;
    bool in_separator = false;
    for (UChar32 c : code_points(text)) {
        if (is_replaced(c)) {
            out.push_back('-');
            in_separator = false;
        } else if (is_separator(c)) {
            // Only the first character of a run adds a space: "a", tab, newline, "b" becomes "a
            // b".
            if (!in_separator) out.push_back(' ');
            in_separator = true;
        } else {
            out.push_back(c);
            in_separator = false;
        }
    }
    auto trim_end = [&] {
        while (!out.empty() && is_trimmed(out.back())) out.pop_back();
    };
    std::size_t lead = 0;
    while (lead < out.size() && is_trimmed(out[lead])) ++lead;
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lead));
    trim_end();
    if (out.size() > kExportNameMaxChars) out.resize(kExportNameMaxChars);
    // The cut can expose a space or dot that stood inside the text before. If the 80th code point
    // is a space, 79 remain.
    trim_end();
    if (out.empty()) return "Untitled";

    std::string name;
    for (UChar32 c : out) append_code_point(name, c);
    // The stem ends at the first dot, so "nul.txt" is tested as "nul"; without a dot, find gives
    // npos and substr takes the whole name.
    if (is_reserved_stem(std::string_view(name).substr(0, name.find('.')))) name += '_';
    return name;
}

std::string format_local_time(SysTime t, std::string_view pattern, const LocalCalendar& cal) {
    // The date library prints %S at the precision of the time point, so flooring keeps fractions
    // out. It also rounds times before 1970 down instead of toward zero.
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    return date::format(std::string(pattern), date::make_zoned(&cal.zone_or_default(), secs));
}

fs::path scan_image_file_name(const fs::path& folder, std::string_view project_name, const ImageScan& scan,
                              const std::vector<ImageScan>& project_scans, const std::optional<std::string>& label,
                              const LocalCalendar& cal) {
    const SysTime instant = scan_instant(scan).value_or(cal.clock_or_default().now());
    const std::string day = format_local_time(instant, "%Y-%m-%d", cal);
    std::string name = day;
    for (const auto& other : project_scans) {
        // The scan itself is skipped by id, as it would match its own day. With another completed
        // scan of the keyword on the same day, one from 14:05 is named "2024-05-03 1405".
        if (other.id == scan.id || other.keyword != scan.keyword || !other.completed) continue;
        auto t = scan_instant(other);
        if (t && format_local_time(*t, "%Y-%m-%d", cal) == day) {
            name += " " + format_local_time(instant, "%H%M", cal);
            break;
        }
    }
    if (label) {
        auto trimmed = trim_unicode(*label);
        if (!trimmed.empty()) name += " - " + export_file_name(trimmed);
    }
    // The extension is added after the label has been cleaned, so trimming and shortening cannot
    // reach it.
    return folder / export_file_name(project_name) / export_file_name(scan.keyword) / (name + ".png");
}

}  // namespace korvessa::util
