/*
 * Turns one ReportRenderInput into the ReportView that the templates print. build_report_view
 * drives the work: it encodes the images, picks the findings to fix once, and feeds that same list
 * to the prose, the derived cards and the first-fix pitch. Order matters, because the close block
 * copies wording out of the prose and tests the contact flags, so both must be in place before it
 * is built. Helpers for optional blocks return nullopt when their data is absent or unusable,
 * which leaves that block out of the view.
 */
#include "reports/render/view_model.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "reports/render/check_phrases.hpp"
#include "scanner/parser/names.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

// An absent image becomes an empty string; build_report_view derives its has_ flags for the grids
// from that emptiness.
std::string optional_data_url(const std::optional<std::string>& bytes) {
    return bytes ? image_data_url(*bytes) : std::string();
}

// Pads below ten only: 7 gives "07", 12 gives "12".
std::string two_digits(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Each card is headed by the fault its check's inputs show, never by the
// check's label (which names the passing state).
std::vector<FixCardView> derived_cards(const std::vector<Finding>& failed, const ReportSections& sections,
                                       std::vector<std::string>& kinds) {
    std::vector<FixCardView> cards;
    for (const Finding& f : failed) {
        // The limit counts cards made, not findings read, so a finding skipped for want of a
        // phrase leaves its place to the next one.
        if (cards.size() == 3) break;
        auto phrase = check_phrase(f, sections);
        if (!phrase) continue;
        // The number is taken before the push, so the first card gets 0 + 1 = 1 and skipped
        // findings leave no gaps.
        cards.push_back({static_cast<std::uint32_t>(cards.size() + 1), std::move(phrase->fault),
                         check_action(f), "", std::string(severity_class(f.severity)),
                         std::string(severity_label(f.severity))});
        // Appended in step with the cards, after whatever kinds the caller's list already holds.
        kinds.push_back(std::move(phrase->kind));
    }
    return cards;
}

bool is_link_scheme(std::string_view url) {
    std::string lower(url);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:") ||
           lower.starts_with("tel:");
}

void set_contact(ReportView& v, const ReportRenderInput& in) {
    if (in.contact_name) {
        v.contact_name = util::trim_unicode(*in.contact_name);
        v.has_contact_name = !v.contact_name.empty();
    }
    if (in.contact_phone) {
        v.contact_phone = *in.contact_phone;
        v.has_contact_phone = true;
    }
    if (in.contact_url) {
        // The text and its parts are kept even when the scheme test fails; only the flag tells
        // whether the URL may be used as a link.
        v.contact_url = *in.contact_url;
        v.contact_url_parts = url_break_parts(*in.contact_url);
        v.has_contact_url = is_link_scheme(*in.contact_url);
    }
    // A name or phone counts by being present in the input, a URL only if it passed the scheme
    // test. This flag decides whether the close block is built at all.
    v.has_contact = in.contact_name.has_value() || in.contact_phone.has_value() || v.has_contact_url;
}

// By the key the scan matches its business with, so a name typed with a
// character reference or in another case is still the same business. A name
// with nothing to compare matches nothing.
bool same_name(std::string_view a, std::string_view b) {
    const std::string key = scanner::parser::normalize_business_name(a);
    // Checking one key for emptiness is enough, since equality then rules out an empty second key.
    return !key.empty() && key == scanner::parser::normalize_business_name(b);
}

// The project is the agency's client. A prospect found in the client's scan
// must not learn who that is, so its document names the scan's area instead;
// only the project's own business sees the project's name.
std::string kicker_detail(const ReportRenderInput& in) {
    // A client report takes the project's name without comparing; any other kind must match the
    // project's business first.
    const bool own_business =
        in.kind == models::ReportKind::client || same_name(in.project_business_name, in.business_name);
    std::string detail = own_business              ? util::trim_unicode(in.project_name)
                         : in.locality.has_value() ? util::trim_unicode(*in.locality)
                                                   : std::string();
    // The project is often named after the business: say the name once.
    if (same_name(detail, in.business_name)) return {};
    return detail;
}

std::optional<ClosePitchView> close_pitch(const ReportExtras& extras) {
    if (!extras.ai || !extras.ai->close_pitch) return std::nullopt;
    const ClosePitch& pitch = *extras.ai->close_pitch;
    ClosePitchView view;
    view.cta = util::trim_unicode(pitch.cta);
    for (const auto& step : pitch.steps) {
        std::string text = util::trim_unicode(step);
        // Blank steps are dropped before numbering: "Call", " ", "Visit" become 01 and 02.
        if (!text.empty())
            view.pitch_steps.push_back({two_digits(view.pitch_steps.size() + 1), std::move(text)});
    }
    // A pitch needs both a call to action and at least one step; half of one is left out whole.
    if (view.cta.empty() || view.pitch_steps.empty()) return std::nullopt;
    return view;
}

CloseView close_view(const ReportRenderInput& in, const ReportView& v) {
    CloseView close;
    // Reads the prose fields and contact flags of v, so v must already hold both.
    close.intro = v.close_intro;
    close.follow_up_steps = {
        {"01", "A walkthrough of every number in this review, and what each one means for new customers."},
        {"02", v.follow_up_plan_step},
        {"03", "A fresh scan after the changes, so you can watch the rankings move."},
    };
    close.pitch = close_pitch(in.extras);
    // A URL with leading space has already failed the scheme test, so trimming here only removes
    // trailing space. If encoding fails, just the code is absent and the rest of the block stays.
    if (in.contact_url && v.has_contact_url)
        close.qr_data_url = qr_svg_data_url(util::trim_unicode(*in.contact_url));
    return close;
}

std::optional<MoneyView> money_view(const ReportExtras& extras) {
    if (!extras.money || !extras.money->avg_customer_value || !extras.money->lost_customers_per_month)
        return std::nullopt;
    const double value = *extras.money->avg_customer_value;
    const double lost = *extras.money->lost_customers_per_month;
    // The finite test is needed besides the sign test, because NaN <= 0 is false and would slip
    // through.
    if (!std::isfinite(value) || !std::isfinite(lost) || value <= 0 || lost <= 0) return std::nullopt;
    // Worked from the unrounded figures: 150 a customer and 2.5 lost a month give 150 * 2.5 * 12 =
    // 4500.
    const double annual = value * lost * 12;
    // Two finite factors can still overflow to infinity, which has no integer value to round to.
    if (!std::isfinite(annual)) return std::nullopt;
    MoneyView money;
    money.customer_value = "$" + format_thousands(round_to_int64(value));
    // Whole counts print without a decimal, so 3 stays "3" and 2.5 stays "2.5".
    money.customers_lost = std::trunc(lost) == lost ? fixed_decimals(lost, 0) : fixed_decimals(lost, 1);
    money.annual_cost = "$" + format_thousands(round_to_int64(annual));
    money.money_note = std::string(kMoneyNote);
    return money;
}

std::optional<MarketView> market_view(const ReportExtras& extras) {
    if (!extras.market) return std::nullopt;
    const MarketData& m = *extras.market;
    // Filled by position, so this follows the field order of MarketView; the nullopt holds the
    // place of monthly_searches until the count is formatted.
    MarketView view{m.keyword, m.source, m.collected_at, std::nullopt, m.error};
    if (m.monthly_searches) view.monthly_searches = format_thousands(*m.monthly_searches);
    return view;
}

void set_overall(ReportView& v, const ReportScore& score) {
    const std::uint32_t assessed = score.assessed_categories;
    const std::uint32_t total = score.total_categories;
    v.overall_score = score.overall;
    // With nothing assessed the score is still copied, so readers must test is_scored before
    // showing it.
    v.is_scored = assessed > 0;
    v.is_partial = assessed > 0 && assessed < total;
    v.overall_color = std::string(score_color(v.is_scored ? std::optional(score.overall) : std::nullopt));
    // 3 of 7 gives "Partial review: 3 of 7 areas measured", 0 of 7 gives the bare count, and 7 of
    // 7 leaves the note absent.
    if (assessed < total) {
        std::string note = std::to_string(assessed) + " of " + std::to_string(total) + " areas measured";
        v.coverage_note = assessed > 0 ? "Partial review: " + note : note;
    }
}

}  // namespace

bool ReportView::is_compact_sheet(std::uint8_t n) const {
    // build_report_view leaves compact_sheets empty, so this answers false until a caller fills
    // the list.
    return std::find(compact_sheets.begin(), compact_sheets.end(), n) != compact_sheets.end();
}

// What the fix cards beside the map may hold, counted in characters with a
// card's number, margins and padding as a line's worth each: measured so
// that the longest map note, comparison and fix text still fit the sheet in
// its compact form.
constexpr std::size_t kFixCardOverheadChars = 90;
// Three cards use 3 * 90 = 270 of this before any text, which leaves 930 for their titles, bodies
// and effects.
constexpr std::size_t kFixCharsBesideMap = 1200;

bool ReportView::fixes_share_map_sheet() const {
    if (has_your_grid) return false;
    std::size_t chars = 0;
    for (const auto& card : fix_cards)
        chars += kFixCardOverheadChars + card.title.size() + card.body.size() + card.effect.size();
    return chars <= kFixCharsBesideMap;
}

std::vector<Finding> sorted_failed_findings(const std::vector<Finding>& findings) {
    std::vector<Finding> failed;
    for (const Finding& f : findings)
        if (f.status == CheckStatus::fail && !f.recommendation.empty()) failed.push_back(f);
    std::sort(failed.begin(), failed.end(), [](const Finding& a, const Finding& b) {
        // Relies on the severity enum running from most to least severe. The id breaks ties
        // because std::sort does not keep equal elements in input order.
        if (a.severity != b.severity) return a.severity < b.severity;
        return a.id < b.id;
    });
    return failed;
}

std::vector<Finding> sorted_fix_findings(const std::vector<Finding>& findings) {
    auto fixes = sorted_failed_findings(findings);
    // A failed finding without a recommendation does not count here, so warnings can take over
    // even though something failed.
    if (!fixes.empty()) return fixes;
    for (const Finding& f : findings)
        if (f.status == CheckStatus::partial && !f.recommendation.empty()) fixes.push_back(f);
    std::sort(fixes.begin(), fixes.end(), [](const Finding& a, const Finding& b) {
        if (a.severity != b.severity) return a.severity < b.severity;
        return a.id < b.id;
    });
    return fixes;
}

std::vector<std::string> url_break_parts(std::string_view url) {
    std::vector<std::string> parts;
    std::string piece;
    std::size_t chars = 0;
    const auto flush = [&] {
        if (!piece.empty()) parts.push_back(std::move(piece));
        // A moved-from string has an unspecified value, so it is cleared before the next piece
        // starts.
        piece.clear();
        chars = 0;
    };
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        // UTF-8 continuation bytes look like 10xxxxxx; only the other bytes begin a character.
        const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // Cuts before the 41st character, never inside one: 100 characters without a slash become
        // 40, 40 and 20.
        if (starts_char && chars == 40) flush();
        piece += c;
        chars += starts_char ? 1 : 0;
        // Only after a slash: a break after a dot reads as the end of the address.
        if (c == '/' && (i + 1 == url.size() || url[i + 1] != '/')) flush();
    }
    flush();
    return parts;
}

std::optional<std::string> qr_svg_data_url(std::string_view text) {
    // Byte mode over the exact bytes: no case folding, no cut at a NUL.
    if (text.empty() || text.size() > 7089) return std::nullopt;
    // Version 0 lets the library pick the smallest symbol that fits, and the deleter frees it on
    // every return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    const int modules = code->width;
    const int quiet = 4;
    const int per_side = modules + 2 * quiet;
    // Rounds up to whole pixels per module: 25 modules make 33 per side, (240 + 32) / 33 = 8, so
    // the image is 264 wide.
    const int size = std::max(1, (240 + per_side - 1) / per_side);
    const int side = size * per_side;
    const std::string s = std::to_string(size);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(side) +
                      "\" height=\"" + std::to_string(side) + "\" viewBox=\"0 0 " + std::to_string(side) +
                      " " + std::to_string(side) +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
                      "fill=\"#FFFFFF\"/><path fill=\"#0B0E14\" d=\"";
    // The low bit of each byte marks a dark module, drawn as a closed square shifted by the quiet
    // zone; at size 8 the first starts at 32, 32.
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                svg += "M" + std::to_string((x + quiet) * size) + " " + std::to_string((y + quiet) * size) +
                       "h" + s + "v" + s + "h-" + s + "z";
    svg += "\"/></svg>";
    return "data:image/svg+xml;base64," + util::encode_base64(svg);
}

ReportView build_report_view(const ReportRenderInput& in) {
    ReportView v;
    // Each image is encoded once and copied where it is shown twice.
    CardImages images{optional_data_url(in.grid_image), optional_data_url(in.desktop_screenshot),
                      optional_data_url(in.mobile_screenshot)};
    v.your_grid_data_url = images.grid;
    v.has_your_grid = !images.grid.empty();
    v.leader_grid_data_url = optional_data_url(in.competitor_grid_image);
    v.has_leader_grid = !v.leader_grid_data_url.empty();
    v.categories = build_category_cards(in.sections, in.score, in.findings, images);

    // With nothing failed, the warnings are the fixes: a page of warnings
    // never reads as needing nothing.
    const auto fixes = sorted_fix_findings(in.findings);
    const ClaimContext claims = claim_context(in);
    // Replaces the whole prose base, so it must come before derived_cards appends to
    // sentence_kinds; the view's own members are untouched.
    static_cast<ReportProse&>(v) = build_report_prose(in, fixes, claims);
    v.derived_fix_cards = derived_cards(fixes, in.sections, v.sentence_kinds);
    v.derived_fix_cards_heading =
        v.derived_fix_cards.empty() ? v.fix_cards_empty_heading : std::string("The fixes, in order");
    v.fix_plan = ai_fix_plan_items(in.extras);
    // A fix plan takes over the shown cards, but the derived ones stay available in their own
    // fields.
    if (v.fix_plan.empty()) {
        v.fix_cards = v.derived_fix_cards;
        v.fix_cards_heading = v.derived_fix_cards_heading;
    } else {
        v.fix_cards_heading = "What we would fix first";
        for (std::size_t i = 0; i < v.fix_plan.size() && i < 3; ++i) {
            const auto& item = v.fix_plan[i];
            // No severity is known for a plan item, hence the empty class and absent label.
            v.fix_cards.push_back({item.number, item.gap, item.fix, item.effect, "", std::nullopt});
        }
    }

    if (auto pitch = checked_fix_pitch(fixes, claims)) {
        v.derived_first_fix_title = std::move(pitch->title);
        v.derived_first_fix_detail = std::move(pitch->detail);
        v.has_derived_first_fix = true;
    }

    set_contact(v, in);
    // Must follow the prose and set_contact, which supply what the close block reads.
    if (v.has_contact) v.close = close_view(in, v);
    if (in.extras.ai) {
        v.design_critique = split_paragraphs(in.extras.ai->design_critique);
    }
    v.market = market_view(in.extras);
    v.money = money_view(in.extras);

    set_overall(v, in.score);
    v.theme = "dark";
    v.font_faces_css = report_font_faces();
    v.business_name = in.business_name;
    v.kicker_detail = kicker_detail(in);
    v.keyword = in.keyword;
    v.scan_date = format_report_date(in.report_date);
    if (in.top_competitor_name) {
        v.top_competitor = *in.top_competitor_name;
        v.has_top_competitor = true;
    }
    // Only an inline data URL is taken; anything else leaves has_logo false.
    if (in.logo_data_url && in.logo_data_url->size() >= 5 && in.logo_data_url->starts_with("data:")) {
        v.logo_data_url = *in.logo_data_url;
        v.has_logo = true;
    }
    v.footer_note = std::string(kFooterNote);
    v.ai_label = std::string(kAiLabel);
    return v;
}

}  // namespace korvessa::reports
