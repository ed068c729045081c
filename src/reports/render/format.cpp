#include "reports/render/format.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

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
    out.reserve(valid.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto n = static_cast<std::int32_t>(valid.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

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
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    if (*day > kDays[static_cast<std::size_t>(*m - 1)] || (*m == 2 && *day == 29 && !leap))
        return std::nullopt;
    return std::to_string(*day) + " " + std::string(kMonths[static_cast<std::size_t>(*m - 1)]) + " " +
           std::string(d.substr(0, 4));
}

}  // namespace

std::string format_report_date(std::string_view text) {
    // The calendar date as written at the time stamp's own offset.
    if (text.size() > 10 && util::parse_rfc3339(text).has_value())
        if (auto d = format_plain_date(text.substr(0, 10))) return *d;
    if (auto d = format_plain_date(text)) return *d;
    return std::string(text);
}

std::string image_data_url(std::string_view bytes) {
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
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::string fixed_decimals(double value, int decimals) {
    // printf rounds the exact binary value, ties to even.
    std::array<char, 400> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    if (n < 0) return {};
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
    for (std::size_t i = max; i-- > 1;)
        if (is_space(t[i])) {
            space = i;
            break;
        }
    if (space == 0) return to_utf8(t, 0, max) + std::string(kEllipsis);
    std::size_t end = space;
    while (end > 0 && is_space(t[end - 1])) --end;
    return to_utf8(t, 0, end) + std::string(kEllipsis);
}

std::string first_sentence(std::string_view text) {
    const std::string trimmed = util::trim_unicode(text);
    const auto t = code_points(trimmed);
    std::size_t end = t.size();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (ends_sentence(t, i)) {
            end = i + 1;
            break;
        }
    return ellipsize_chars(to_utf8(t, 0, end), 140);
}

namespace {

// The figures of a check's evidence in order ("Found in 30 of 49 grid points
// (61%)." gives 30, 49, 61), as written.
std::vector<std::string> figures(std::string_view evidence) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i <= evidence.size(); ++i) {
        const char c = i < evidence.size() ? evidence[i] : ' ';
        const bool digit = c >= '0' && c <= '9';
        const bool inner = (c == ',' || c == '.') && !current.empty() && i + 1 < evidence.size() &&
                           evidence[i + 1] >= '0' && evidence[i + 1] <= '9';
        if (digit || inner) {
            current += c;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    return out;
}

using TitleFn = std::string (*)(const Finding&, const std::vector<std::string>&);

struct FaultTitle {
    std::string_view id;
    std::string_view title;  // when the evidence gives no figures to say more
    TitleFn from_evidence;   // null: the title is the same whatever the figures
};

constexpr FaultTitle kFaultTitles[] = {
    {"map_top3_share", "You are rarely in the top three on the map.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         // "Top 3 in 10% of 49 grid points (5 of 49)."
         if (n.size() < 5) return {};
         if (n[3] == "0") return "You are not in the top three anywhere in town.";
         return "You are in the top three at only " + n[3] + " of " + n[4] + " spots.";
     }},
    {"map_avg_rank", "Your listing ranks low on the map where it shows up.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         return n.empty() ? std::string() : "Your listing ranks #" + n[0] + " on average where it shows up.";
     }},
    {"map_found_rate", "Your listing is missing from many nearby map searches.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         return n.size() < 2 ? std::string()
                             : "Your listing shows up at only " + n[0] + " of " + n[1] + " spots.";
     }},
    {"gbp_unclaimed", "Your Google listing has no owner. It is unclaimed.", nullptr},
    {"gbp_single_category", "Your Google listing shows only one category.",
     [](const Finding& f, const std::vector<std::string>&) -> std::string {
         return f.evidence.starts_with("No ") ? "Your Google listing shows no category." : std::string();
     }},
    {"gbp_no_hours", "Your Google listing has no hours.", nullptr},
    {"gbp_no_description", "Your Google listing has no description.", nullptr},
    {"gbp_rating_below_competitors", "Your rating trails nearby competitors.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         return n.size() < 2
                    ? std::string()
                    : "Your rating of " + n[0] + " trails your competitors' average of " + n[1] + ".";
     }},
    {"gbp_low_review_count", "You have far fewer reviews than the top competitor.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         return n.size() < 2 ? std::string()
                             : "You have " + n[0] + " reviews to the top competitor's " + n[1] + ".";
     }},
    {"gbp_no_recent_owner_replies", "Your reviews get no replies.", nullptr},
    {"gbp_missing_phone", "Your Google listing has no phone number.", nullptr},
    {"speed_lcp", "Your website is slow to show anything on a phone.", nullptr},
    {"speed_cls", "Your page jumps around while it loads.", nullptr},
    {"speed_ttfb", "Your website's server is slow to answer.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         return n.empty() ? std::string() : "Your website's server takes " + n[0] + " ms to answer.";
     }},
    {"speed_page_weight", "Your page is a heavy download.",
     [](const Finding& f, const std::vector<std::string>& n) -> std::string {
         if (n.empty()) return {};
         return f.evidence.starts_with("HTML ") ? "The HTML of your page alone is " + n[0] + " MB."
                                                : "Your page is a " + n[0] + " MB download.";
     }},
    {"seo_missing_h1", "Your website has no main heading on the page.", nullptr},
    {"seo_no_localbusiness_schema", "Your website does not tell Google what you do or where.", nullptr},
    {"seo_no_canonical", "Your page does not tell search engines which address is its main one.", nullptr},
    {"seo_meta_description_missing_or_long", "Your page has no description for search results.",
     [](const Finding& f, const std::vector<std::string>& n) -> std::string {
         if (f.status != CheckStatus::partial) return {};
         return n.empty()
                    ? "Your page's description for search results is too long."
                    : "Your page's description for search results is too long, at " + n[0] + " characters.";
     }},
    {"seo_missing_og", "Your page has no preview for social media and chat apps.", nullptr},
    {"seo_viewport_zoom_blocked", "Your website does not let phone visitors zoom in.", nullptr},
    {"seo_nap_inconsistent", "Your website's name, address or phone does not match your Google listing.",
     nullptr},
    {"seo_thin_content", "Your page has little text about what you do.",
     [](const Finding&, const std::vector<std::string>& n) -> std::string {
         return n.empty() ? std::string() : "Your page has only " + n[0] + " words of text.";
     }},
    {"conv_no_click_to_call", "Your phone number cannot be tapped to call.", nullptr},
    {"conv_no_analytics", "Your website has no analytics, so you cannot see where visitors come from.",
     nullptr},
    {"conv_no_pixel", "Your website has no ad or retargeting pixel.", nullptr},
    {"conv_no_contact_path", "Your website has no clear way to book or get in touch.", nullptr},
    {"trust_no_https", "Your website does not load over HTTPS.", nullptr},
    {"trust_no_www_redirect", "The www address of your website does not lead to the main one.", nullptr},
    {"trust_no_spf", "Your domain has no SPF email record.", nullptr},
    {"trust_no_dmarc", "Your domain has no DMARC email record.", nullptr},
    {"ai_robots_blocks_crawlers", "Your robots.txt blocks AI assistants from reading your site.", nullptr},
    {"ai_no_structured_data", "Your website has no structured data for AI assistants to read.", nullptr},
    {"ai_no_llms_txt", "Your website has no llms.txt for AI assistants.", nullptr},
};

// The first sentence when it fits; otherwise cut at the last clause that
// fits and closed with a full stop, so the text never stops mid-thought.
// Without a clause break, the last whole word and "…".
std::string whole_detail(std::string_view text, std::size_t max) {
    const auto t = code_points(util::trim_unicode(text));
    std::size_t end = t.size();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (ends_sentence(t, i)) {
            end = i + 1;
            break;
        }
    if (end <= max) return to_utf8(t, 0, end);
    for (std::size_t i = std::min(end, max); i-- > 1;) {
        if (t[i] != ',' && t[i] != ';' && t[i] != ':') continue;
        if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') continue;  // 1,234 or 9:30
        std::size_t cut = i;
        while (cut > 0 && is_space(t[cut - 1])) --cut;
        if (cut > 0) return to_utf8(t, 0, cut) + ".";
    }
    return truncate_at_word(to_utf8(t, 0, end), max);
}

}  // namespace

std::optional<std::string> fault_title(const Finding& finding) {
    if (finding.status != CheckStatus::fail && finding.status != CheckStatus::partial) return std::nullopt;
    for (const FaultTitle& row : kFaultTitles) {
        if (row.id != finding.id) continue;
        if (row.from_evidence)
            if (std::string title = row.from_evidence(finding, figures(finding.evidence)); !title.empty())
                return title;
        return std::string(row.title);
    }
    return std::nullopt;
}

std::optional<FixPitch> first_fix_pitch(const std::vector<Finding>& findings) {
    // A title names a fault, so only a check that failed or warned can lead.
    for (const Finding& f : findings)
        if (auto title = fault_title(f))
            return FixPitch{std::move(*title), whole_detail(f.recommendation, 140)};
    return std::nullopt;
}

std::vector<FixPlanItemView> ai_fix_plan_items(const ReportExtras& extras) {
    std::vector<FixPlanItemView> items;
    if (!extras.ai || !extras.ai->fix_plan) return items;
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
        const std::uint32_t limit = m.client > kMax - tolerance ? kMax : m.client + tolerance;
        if (m.scroll > limit) out.push_back({m.sheet, m.scroll - limit});
    }
    return out;
}

const std::string& report_font_faces() {
    // Magic statics: built once even when several renderings start together.
    static const std::string text = [] {
        std::string css;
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
