/*
 * Turns a report's sections, scores and findings into one display-ready card per category.
 * build_category_cards walks kCategoryInfo in order, takes the score at the same position, and for
 * a scored category gathers detail rows, sorted findings and a count of unreviewed checks. The
 * coverage note and the category's own material (competitors, reviews, images) are worked out
 * whether or not there is a score. The helpers hold no state, so the cards depend only on the
 * arguments and the fixed table.
 */
#include "reports/render/category_cards.hpp"

#include <algorithm>
#include <limits>

#include "reports/render/check_phrases.hpp"
#include "reports/render/format.hpp"
#include "reports/score/rating.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

// The order is a contract: build_category_cards compares entry i with score.categories[i], so
// moving a row here without moving it there turns both categories into unassessed cards. The key,
// with underscores, is matched against blocker and agent sections, while the id, with hyphens,
// goes into the card. The weights add up to 100 (25 + 3 x 15 + 3 x 10), which a changed weight
// should preserve.
const std::array<CategoryInfo, 7> kCategoryInfo = {{
    {ScoreCategory::map_visibility, "map_visibility", "map-visibility", "Map Visibility", 25},
    {ScoreCategory::google_profile, "google_profile", "google-profile", "Google Profile", 15},
    {ScoreCategory::website_speed, "website_speed", "website-speed", "Website Speed", 15},
    {ScoreCategory::content_seo, "content_seo", "content-seo", "Content & SEO", 15},
    {ScoreCategory::conversion_tracking, "conversion_tracking", "conversion-tracking",
     "Conversion & Tracking", 10},
    {ScoreCategory::trust_security, "trust_security", "trust-security", "Trust & Security", 10},
    {ScoreCategory::ai_readiness, "ai_readiness", "ai-readiness", "AI Readiness", 10},
}};

namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";       // U+2014
constexpr std::string_view kBlackStar = "\xE2\x98\x85";  // U+2605

// Sort key for finding_views, lowest first, so failures lead the card. The ranks are spelled out
// so that the display order does not hang on how CheckStatus is declared.
int status_rank(CheckStatus s) {
    switch (s) {
        case CheckStatus::fail:
            return 0;
        case CheckStatus::partial:
            return 1;
        case CheckStatus::pass:
            return 2;
        case CheckStatus::not_assessed:
            return 3;
    }
    // Reached only by a value outside the enumerators; it sorts last.
    return 3;
}

FindingView finding_view(const Finding& f) {
    FindingView v;
    v.title = f.label;
    v.evidence = f.evidence;
    // Not always the whole recommendation: check_action drops an opening sentence that only
    // restates the fault.
    v.fix = check_action(f);
    switch (f.status) {
        case CheckStatus::pass:
            v.chip_class = "st-pass", v.chip_text = "Pass";
            break;
        case CheckStatus::fail:
            v.chip_class = "st-fail", v.chip_text = "Fail";
            break;
        // In practice this is partial, since finding_views filters out not_assessed before calling
        // here.
        default:
            v.chip_class = "st-warn", v.chip_text = "Warning";
            break;
    }
    v.severity_class = std::string(severity_class(f.severity));
    // A pass keeps its severity class for styling but gets no label, as there is no problem to
    // grade.
    if (f.status != CheckStatus::pass) v.severity_label = std::string(severity_label(f.severity));
    v.has_evidence = !f.evidence.empty();
    // A pass may still carry text in fix; this flag is what says whether there is a fix to show.
    v.has_fix = f.status != CheckStatus::pass && !f.recommendation.empty();
    return v;
}

// Collects pointers so that sorting moves no Finding objects; they point into the caller's vector
// and are used only within this call.
std::vector<FindingView> finding_views(ScoreCategory category, const std::vector<Finding>& findings) {
    std::vector<const Finding*> own;
    for (const Finding& f : findings)
        if (f.category == category) own.push_back(&f);
    // Order is status, then severity by enum value, then id. std::sort is not stable, so the id is
    // what keeps findings of equal status and severity in the same order from run to run.
    std::sort(own.begin(), own.end(), [](const Finding* a, const Finding* b) {
        if (status_rank(a->status) != status_rank(b->status))
            return status_rank(a->status) < status_rank(b->status);
        if (a->severity != b->severity) return a->severity < b->severity;
        return a->id < b->id;
    });
    std::vector<FindingView> out;
    // Findings that were not assessed get no row; unresolved_note reports them as a count instead.
    for (const Finding* f : own)
        if (f->status != CheckStatus::not_assessed) out.push_back(finding_view(*f));
    return out;
}

// Counts the findings that finding_views leaves out, so the two must agree on the not_assessed
// test. Zero gives an empty note, one has its own singular sentence, and 3 gives "3 more checks
// were not reviewed in this scan."
std::string unresolved_note(const std::vector<Finding>& findings, ScoreCategory category) {
    const auto k = std::count_if(findings.begin(), findings.end(), [&](const Finding& f) {
        return f.category == category && f.status == CheckStatus::not_assessed;
    });
    if (k == 0) return {};
    if (k == 1) return "1 more check was not reviewed in this scan.";
    return std::to_string(k) + " more checks were not reviewed in this scan.";
}

// An HTTP failure counts as "blocked" unless it names a status other than 401, 403 or 429.
bool http_blocked(std::string_view detail) {
    const auto code = parse_status_code(detail);
    // A false result implies that a code was parsed, and blocker_note relies on this when it
    // dereferences the code. "status 404" gives false; "status 403", or a detail with no status at
    // all, gives true.
    return !code || *code == 401 || *code == 403 || *code == 429;
}

bool is_http_reason(std::string_view reason) { return reason == "http_error" || reason == "http_status"; }

// Explains in one sentence why an area is missing or was gathered another way. Material supplied
// by an agent takes precedence over a blocker, and a blocker over the plain "not reviewed" text.
// The result is empty only when the category has a score and neither record exists for it.
std::string blocker_note(const CategoryInfo& info, bool assessed, const ReportSections& sections) {
    const CollectionBlocker* blocker = nullptr;
    for (const auto& b : sections.blockers)
        if (b.section == info.key) {
            // The first blocker recorded for the section decides the wording; later ones are
            // ignored.
            blocker = &b;
            break;
        }
    const bool by_agent = std::any_of(sections.agent_supplied.begin(), sections.agent_supplied.end(),
                                      [&](const AgentSupplied& a) { return a.section == info.key; });
    // For these two categories an agent record is described as a supplied image, not as a review
    // by hand.
    const bool image_area =
        info.category == ScoreCategory::map_visibility || info.category == ScoreCategory::website_speed;
    if (by_agent) {
        if (image_area)
            return "The image for this area was supplied manually for this report rather than captured by "
                   "the "
                   "automated scan.";
        // Blames the website only when the blocker shows a refusal. A timeout or a 500 falls
        // through to the neutral sentence below.
        if (blocker && (blocker->reason == "bot_wall" ||
                        (is_http_reason(blocker->reason) && http_blocked(blocker->detail))))
            return "The website blocked our automated check, so this area was reviewed by hand for this "
                   "report.";
        return "Parts of this area were reviewed by hand for this report rather than by the automated scan.";
    }
    if (!blocker)
        return assessed
                   ? std::string()
                   : "Not reviewed in this scan. This area is left out of the score rather than marked as a "
                     "problem.";
    // A lower-case clause without a full stop, because it is spliced into the middle of either
    // closing sentence.
    std::string reason;
    if (blocker->reason == "timeout") {
        reason = "the website did not finish loading in time";
    } else if (blocker->reason == "bot_wall") {
        reason = "the website blocked our automated check";
    } else if (is_http_reason(blocker->reason)) {
        // The dereference relies on http_blocked having returned false, which it does only for a
        // parsed code.
        reason = http_blocked(blocker->detail)
                     ? "the website blocked our automated check"
                     : "the site returned an error (status " +
                           std::to_string(*parse_status_code(blocker->detail)) + ")";
    } else if (blocker->reason == "basemap_missing" || blocker->reason == "grid_capture_failed") {
        // Returns early because only the picture is lacking here: the closing sentence about
        // leaving the area out of the score would contradict the ranking figures.
        return "The map image could not be generated for this report; the ranking figures below come "
               "straight from "
               "the scan.";
    } else {
        reason = "the automated check could not run";
    }
    // Depends on the literal words "plain HTTP check" in the blocker's detail, so rewording that
    // text where it is written would silently switch this note to the "Not reviewed" one.
    if (info.category == ScoreCategory::website_speed &&
        blocker->detail.find("plain HTTP check") != std::string::npos)
        return "Partly reviewed: " + reason +
               ", so these speed figures come from a basic server check and there are no screenshots.";
    return "Not reviewed in this scan: " + reason +
           ". This area is left out of the score rather than marked as a problem.";
}

// An absent value shows as a dash, so that an unknown figure is not mistaken for zero.
std::string or_dash(const std::optional<std::string>& text) { return text ? *text : std::string(kEmDash); }

std::vector<CompetitorRowView> competitor_rows(const MapVisibilitySection& m) {
    std::vector<CompetitorRowView> rows;
    for (const CompetitorRow& c : m.competitor_table) {
        CompetitorRowView r;
        r.name = c.name;
        r.rating = or_dash(c.rating ? std::optional(rating_text(*c.rating)) : std::nullopt);
        r.reviews = or_dash(c.review_count ? std::optional(format_thousands(*c.review_count)) : std::nullopt);
        r.presence = fixed_decimals(c.presence_pct, 0) + "%";
        // Shown as a share of the grid's total points, for example "12 of 49".
        r.top3 = or_dash(c.top3_count ? std::optional(format_thousands(*c.top3_count) + " of " +
                                                      format_thousands(m.total_points))
                                      : std::nullopt);
        r.avg_rank = or_dash(c.avg_rank ? std::optional("#" + fixed_decimals(*c.avg_rank, 1)) : std::nullopt);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<ReviewView> review_views(const GoogleProfileSection& g) {
    std::vector<ReviewView> out;
    for (const ReviewSampleItem& r : g.review_sample) {
        ReviewView v;
        v.name = r.reviewer;
        // Without a rating the stars stay unset, unlike the dash in a competitor row.
        if (r.stars) v.stars = rating_text(*r.stars) + " " + std::string(kBlackStar);
        v.text = ellipsize_chars(r.text, 200);
        v.owner_replied = r.owner_replied;
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

// Tests run from the highest floor down, so the first match wins: 79 misses 80 and takes the 60
// band. A missing score has its own colour and is not treated as 0, which would be critical.
std::string_view score_color(std::optional<std::uint32_t> score) {
    if (!score) return "var(--low)";
    if (*score >= 80) return "var(--good)";
    if (*score >= 60) return "var(--accent)";
    if (*score >= 40) return "var(--medium)";
    return "var(--critical)";
}

std::string_view severity_class(CheckSeverity severity) {
    switch (severity) {
        case CheckSeverity::critical:
            return "sev-critical";
        case CheckSeverity::high:
            return "sev-high";
        case CheckSeverity::medium:
            return "sev-medium";
        case CheckSeverity::low:
            return "sev-low";
    }
    return "sev-low";
}

std::string_view severity_label(CheckSeverity severity) {
    switch (severity) {
        case CheckSeverity::critical:
            return "Critical";
        case CheckSeverity::high:
            return "High";
        case CheckSeverity::medium:
            return "Medium";
        case CheckSeverity::low:
            return "Low";
    }
    return "Low";
}

// "status 403 Forbidden" gives 403, as reading stops at the first character that is not a digit.
// Text without "status ", without a digit right after it, or with a number above 65535 gives
// nothing.
std::optional<std::uint16_t> parse_status_code(std::string_view detail) {
    const auto at = detail.find("status ");
    if (at == std::string_view::npos) return std::nullopt;
    // 7 is the length of "status ". Trimming allows for extra spaces before the digits.
    const std::string rest = util::trim_unicode(detail.substr(at + 7));
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so value is at most 65535 before the next multiplication and
        // the 32-bit sum cannot wrap, however long the run of digits.
        if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::vector<CategoryView> build_category_cards(const ReportSections& sections, const ReportScore& score,
                                               const std::vector<Finding>& findings,
                                               const CardImages& images) {
    std::vector<CategoryView> cards;
    cards.reserve(kCategoryInfo.size());
    for (std::size_t i = 0; i < kCategoryInfo.size(); ++i) {
        const CategoryInfo& info = kCategoryInfo[i];
        CategoryView card;
        card.id = std::string(info.id);
        card.label = std::string(info.label);
        card.weight_pct = info.weight_pct;
        // By position; a short or out-of-order list shows the category as not assessed.
        std::optional<std::uint32_t> value;
        if (i < score.categories.size() && score.categories[i].category == info.category)
            value = score.categories[i].score;
        card.assessed = value.has_value();
        card.color = std::string(score_color(value));
        // An unassessed card keeps its default score of 0 and gets no score text, rows, findings
        // or count of unreviewed checks.
        if (card.assessed) {
            card.score = std::min<std::uint32_t>(*value, 100);
            card.score_text = std::to_string(*value);
            // Rows whose value class is "v-na" are dropped.
            for (auto& row : category_detail_rows(info.category, sections))
                if (row.value_class != "v-na") card.detail_rows.push_back(std::move(row));
            card.findings = finding_views(info.category, findings);
            card.note = unresolved_note(findings, info.category);
        }
        // Set outside the block above because an unassessed card is the one that most needs the
        // explanation.
        card.blocker_note = blocker_note(info, card.assessed, sections);
        // Material that belongs to a single category. It does not depend on the score, so an
        // unassessed card can still show its images, reviews or competitors.
        switch (info.category) {
            case ScoreCategory::map_visibility:
                card.grid_data_url = images.grid;
                // An empty data URL means there is no image, so the flag follows from the string.
                card.show_grid = !images.grid.empty();
                card.competitor_rows = competitor_rows(sections.map_visibility);
                break;
            case ScoreCategory::google_profile:
                card.reviews = review_views(sections.google_profile);
                break;
            case ScoreCategory::website_speed:
                card.desktop_shot = images.desktop;
                card.has_desktop_shot = !images.desktop.empty();
                card.mobile_shot = images.mobile;
                card.has_mobile_shot = !images.mobile.empty();
                break;
            default:
                break;
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace korvessa::reports
