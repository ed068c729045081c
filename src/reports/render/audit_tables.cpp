/*
 * Builds the detail table of one report category as rows of label, value text and colour class.
 * category_detail_rows picks the builder for the category, and each builder reads only its own
 * section and appends rows in display order. The builders keep two cases apart: an absent optional
 * means the fact is not known, while an empty or zero value means it was looked at and found
 * missing. Bands are chosen from the raw numbers, not from the formatted text.
 */
#include "reports/render/audit_tables.hpp"

#include "reports/render/format.hpp"
#include "reports/score/rating.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

using Rows = std::vector<DetailRowView>;

constexpr std::string_view kTimes = "\xC3\x97";     // U+00D7
constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014
constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";

// The class is stored unchecked, so callers must pass one of the names listed at DetailRowView or
// an empty text.
void add(Rows& rows, std::string_view label, std::string value, std::string_view value_class) {
    rows.push_back({std::string(label), std::move(value), std::string(value_class)});
}

// Three outcomes: absent gives a neutral Unknown, so a check that could not be made is not
// coloured as a failure.
void flag_row(Rows& rows, std::string_view label, std::optional<bool> flag) {
    if (!flag) return add(rows, label, "Unknown", "v-na");
    add(rows, label, *flag ? "Yes" : "No", *flag ? "v-ok" : "v-bad");
}

std::string ms(double v) { return fixed_decimals(v, 0) + " ms"; }

Rows map_rows(const MapVisibilitySection& m) {
    Rows rows;
    const std::uint32_t t = m.total_points;
    // Returning here also protects the division by the point total below.
    if (t == 0) {
        add(rows, "Status", "No grid scan data was collected", "v-na");
        return rows;
    }
    const std::string points = util::count_noun(t, "point", "points");
    std::string grid = points;
    // A size of 7 with 49 points reads as 7 × 7 followed by the point count in brackets, while a
    // hexagon or circle puts its shape name before the size. Without a size, or with size 0, only
    // the point count is shown.
    if (m.grid_size && *m.grid_size != 0) {
        const std::string size = std::to_string(*m.grid_size);
        if (m.grid_shape == models::GridShape::hexagon)
            grid = "Hexagon " + size + " (" + points + ")";
        else if (m.grid_shape == models::GridShape::circle)
            grid = "Circle " + size + " (" + points + ")";
        else
            grid = size + " " + std::string(kTimes) + " " + size + " (" + points + ")";
    }
    add(rows, "Grid scan", grid, "");

    // The share stays unrounded for the banding: 11 of 13 points is 84.6, below 85, so the row
    // gets v-warn whatever the rounded text shows.
    const double found = static_cast<double>(m.found_points) / t * 100.0;
    add(rows, "Appears in",
        format_thousands(m.found_points) + " of " + points + " (" + fixed_decimals(found, 0) + "%)",
        found >= 85   ? "v-ok"
        : found >= 60 ? "v-warn"
                      : "v-bad");
    // The percentage comes from the section and is not recomputed here, so it has to agree with
    // the count printed beside it.
    add(rows, "Top 3 in",
        format_thousands(m.top3_count) + " of " + points + " (" + fixed_decimals(m.top3_pct, 0) + "%)",
        m.top3_pct >= 33   ? "v-ok"
        : m.top3_pct >= 10 ? "v-warn"
                           : "v-bad");
    // Lower is better, and the bounds belong to the better band: 5.0 is v-ok, 5.1 is v-warn and
    // 10.1 is v-bad. An absent average is read as never found, not as unknown.
    if (m.avg_rank)
        add(rows, "Average position", "#" + fixed_decimals(*m.avg_rank, 1),
            *m.avg_rank <= 5    ? "v-ok"
            : *m.avg_rank <= 10 ? "v-warn"
                                : "v-bad");
    else
        add(rows, "Average position", "Not found in any point", "v-bad");
    // Needs both ends of the range; with one missing the row is left out.
    if (m.best_rank && m.worst_rank)
        add(rows, "Best / worst position",
            "#" + std::to_string(*m.best_rank) + " / #" + std::to_string(*m.worst_rank), "");
    return rows;
}

// Rating and review count are dropped when absent, whereas the other rows stay and say Unknown.
Rows profile_rows(const GoogleProfileSection& g) {
    Rows rows;
    flag_row(rows, "Claimed and verified", g.claimed);
    if (g.rating) add(rows, "Rating", rating_text(*g.rating), "");
    if (g.review_count) add(rows, "Reviews", format_thousands(*g.review_count), "");
    if (!g.categories) {
        add(rows, "Categories", "Unknown", "v-na");
    } else if (g.categories->empty()) {
        add(rows, "Categories", "None listed", "v-bad");
    } else {
        std::string joined;
        // The separator goes before every name but the first, because joined is still empty only
        // then.
        for (const auto& c : *g.categories) joined += (joined.empty() ? "" : ", ") + c;
        // The cut applies to the joined list, but the class depends on the number of categories:
        // exactly one earns v-warn, two or more are neutral.
        add(rows, "Categories", ellipsize_chars(joined, 160), g.categories->size() == 1 ? "v-warn" : "");
    }
    text_detail_row(rows, "Phone", g.phone);
    text_detail_row(rows, "Address", g.address);
    text_detail_row(rows, "Website", g.website_url);
    // An absent list is unknown, an empty one is a finding. Otherwise the row gives the number of
    // entries, not the hours themselves.
    if (!g.hours)
        add(rows, "Opening hours", "Unknown", "v-na");
    else if (g.hours->empty())
        add(rows, "Opening hours", "No hours set", "v-bad");
    else
        add(rows, "Opening hours",
            "Set for " + util::count_noun(static_cast<std::int64_t>(g.hours->size()), "day", "days"), "");
    // The absence test must come first, since the blank test dereferences the optional.
    if (!g.description)
        add(rows, "Description", "Unknown", "v-na");
    else if (util::is_blank_unicode(*g.description))
        add(rows, "Description", "No description", "v-bad");
    else
        add(rows, "Description", ellipsize_chars(*g.description, 200), "");
    return rows;
}

// Takes milliseconds. The comparisons are strict, so 2500 is still v-ok and 4000 still v-warn.
void lcp_row(Rows& rows, double v) {
    add(rows, "Largest Contentful Paint", ms(v), v > 4000 ? "v-bad" : v > 2500 ? "v-warn" : "v-ok");
}
// Three decimals are shown because the bounds, 0.1 and 0.25, lie close together; a value exactly
// on a bound gets the better class.
void cls_row(Rows& rows, double v) {
    add(rows, "Cumulative Layout Shift", fixed_decimals(v, 3),
        v > 0.25  ? "v-bad"
        : v > 0.1 ? "v-warn"
                  : "v-ok");
}
// The flag changes the label only; both kinds of measurement share the bounds of 400 and 800 ms.
void ttfb_row(Rows& rows, double v, bool http_level) {
    add(rows, http_level ? "Server response (all hops)" : "Server response time", ms(v),
        v > 800   ? "v-bad"
        : v > 400 ? "v-warn"
                  : "v-ok");
}

// Without a measurement there is a single row. Otherwise the variant decides the layout: the Psi
// branch returns early and what remains is read as Local, where std::get would throw if a further
// alternative were ever added.
Rows speed_rows(const WebsiteSpeedSection& s) {
    Rows rows;
    if (!s.measurement) {
        add(rows, "Measurement", "Not assessed", "v-na");
        return rows;
    }
    // Compared once and used for three texts: the measurement name, the response time label and
    // the size label.
    const bool http_level = s.source == kSourceSpeedHttpFallback;
    if (const auto* psi = std::get_if<SpeedMeasurement::Psi>(&s.measurement->value)) {
        add(rows, "Measurement", "PageSpeed Insights (lab)", "");
        lcp_row(rows, psi->lcp_ms);
        cls_row(rows, psi->cls);
        ttfb_row(rows, psi->ttfb_ms, http_level);
        if (psi->performance_score) {
            const auto score = *psi->performance_score;
            add(rows, "PageSpeed performance score", std::to_string(score) + " / 100",
                score >= 90   ? "v-ok"
                : score >= 50 ? "v-warn"
                              : "v-bad");
        }
        add(rows, "Real-user (field) data available", psi->field_data_present ? "Yes" : "No",
            psi->field_data_present ? "v-ok" : "v-bad");
        return rows;
    }
    const auto& local = std::get<SpeedMeasurement::Local>(s.measurement->value);
    add(rows, "Measurement",
        http_level ? std::string(kSourceSpeedHttpFallback) : "Local browser load (unthrottled)", "");
    // Each local metric is optional, and a missing one drops its row instead of showing Unknown.
    if (local.lcp_ms) lcp_row(rows, *local.lcp_ms);
    if (local.cls) cls_row(rows, *local.cls);
    if (local.ttfb_ms) ttfb_row(rows, *local.ttfb_ms, http_level);
    if (local.transfer_bytes) {
        const auto b = *local.transfer_bytes;
        // Uses decimal megabytes, while the bands compare raw bytes: 2500000 bytes shows as 2.5 MB
        // and is v-warn.
        add(rows, http_level ? "HTML document size" : "Page weight",
            fixed_decimals(static_cast<double>(b) / 1'000'000.0, 1) + " MB",
            b > 4'000'000   ? "v-bad"
            : b > 2'000'000 ? "v-warn"
                            : "v-ok");
    }
    return rows;
}

std::string curly_quoted(std::string_view text) {
    return std::string(kOpenQuote) + std::string(text) + std::string(kCloseQuote);
}

Rows content_rows(const ContentSeoSection& c) {
    Rows rows;
    text_detail_row(rows, "Page title", c.title);
    if (!c.meta_description) {
        add(rows, "Meta description", "Unknown", "v-na");
    } else if (util::is_blank_unicode(*c.meta_description)) {
        add(rows, "Meta description", "Missing", "v-bad");
    } else {
        // Counts the whole description in code points before the text is cut to 120. One of 170
        // characters is shown shortened but reported as 170, and being over 160 it gets v-warn.
        const auto length = util::count_code_points(*c.meta_description);
        add(rows, "Meta description",
            curly_quoted(ellipsize_chars(*c.meta_description, 120)) + " (" +
                util::count_noun(static_cast<std::int64_t>(length), "char", "chars") + ")",
            length > 160 ? "v-warn" : "");
    }
    // The order matters: the count must be known and above zero before the text is considered. A
    // heading count without usable text is shown as the bare number.
    if (!c.h1_count)
        add(rows, "H1 heading", "Unknown", "v-na");
    else if (*c.h1_count == 0)
        add(rows, "H1 heading", "None found", "v-bad");
    else if (!c.h1_text || util::is_blank_unicode(*c.h1_text))
        add(rows, "H1 heading", format_thousands(*c.h1_count), "");
    else
        add(rows, "H1 heading",
            format_thousands(*c.h1_count) + " " + std::string(kDash) + " " +
                curly_quoted(ellipsize_chars(*c.h1_text, 120)),
            "");
    flag_row(rows, "LocalBusiness structured data", c.has_localbusiness_schema);
    flag_row(rows, "Canonical URL set", c.has_canonical);
    // Both flags must be known for a verdict, so one known No beside an unknown still gives
    // Unknown. Yes requires both tags.
    if (!c.has_og_title || !c.has_og_image)
        add(rows, "Open Graph tags", "Unknown", "v-na");
    else if (*c.has_og_title && *c.has_og_image)
        add(rows, "Open Graph tags", "Yes", "v-ok");
    else
        add(rows, "Open Graph tags", "No", "v-bad");
    flag_row(rows, "Mobile zoom allowed", c.viewport_ok);
    flag_row(rows, "Name / address / phone consistent", c.nap_consistent);
    // 299 words is v-bad, 300 to 599 is v-warn, and 600 or more is v-ok.
    if (!c.word_count)
        add(rows, "Word count", "Unknown", "v-na");
    else
        add(rows, "Word count", format_thousands(*c.word_count),
            *c.word_count < 300   ? "v-bad"
            : *c.word_count < 600 ? "v-warn"
                                  : "v-ok");
    return rows;
}

// The four rows appear even when nothing is known, so the table keeps its length.
Rows conversion_rows(const ConversionTrackingSection& c) {
    Rows rows;
    flag_row(rows, "Tap-to-call link", c.has_click_to_call);
    flag_row(rows, "Analytics installed", c.has_analytics);
    flag_row(rows, "Ad / retargeting pixel", c.has_pixel);
    flag_row(rows, "Booking or contact path", c.has_booking_or_contact);
    return rows;
}

Rows trust_rows(const TrustSecuritySection& t) {
    Rows rows;
    flag_row(rows, "Loads over HTTPS", t.https);
    flag_row(rows, "www redirects to main domain", t.www_redirects);
    flag_row(rows, "SPF email record", t.spf);
    flag_row(rows, "DMARC email record", t.dmarc);
    return rows;
}

Rows ai_rows(const AiReadinessSection& a) {
    Rows rows;
    flag_row(rows, "AI crawlers allowed by robots.txt", a.ai_crawlers_allowed);
    flag_row(rows, "Machine-readable structured data", a.structured_data);
    flag_row(rows, "llms.txt published", a.llms_txt);
    // Shown only when a URL was recorded, and always neutral, as it is a reference and not a
    // check.
    if (a.robots_url) add(rows, "robots.txt", ellipsize_chars(*a.robots_url, 120), "");
    return rows;
}

}  // namespace

// Callers should pass an absent value for something they could not read: a blank string is taken
// as a real gap and coloured v-bad.
void text_detail_row(std::vector<DetailRowView>& rows, std::string_view label,
                     const std::optional<std::string>& text) {
    if (!text) return add(rows, label, "Unknown", "v-na");
    if (util::is_blank_unicode(*text)) return add(rows, label, "Not set", "v-bad");
    add(rows, label, ellipsize_chars(*text, 160), "");
}

// There is no default case, so compilers can warn about an unhandled category; a new one needs a
// case here, or it falls through to the empty table at the end.
std::vector<DetailRowView> category_detail_rows(ScoreCategory category, const ReportSections& sections) {
    switch (category) {
        case ScoreCategory::map_visibility:
            return map_rows(sections.map_visibility);
        case ScoreCategory::google_profile:
            return profile_rows(sections.google_profile);
        case ScoreCategory::website_speed:
            return speed_rows(sections.website_speed);
        case ScoreCategory::content_seo:
            return content_rows(sections.content_seo);
        case ScoreCategory::conversion_tracking:
            return conversion_rows(sections.conversion_tracking);
        case ScoreCategory::trust_security:
            return trust_rows(sections.trust_security);
        case ScoreCategory::ai_readiness:
            return ai_rows(sections.ai_readiness);
    }
    return {};
}

}  // namespace korvessa::reports
