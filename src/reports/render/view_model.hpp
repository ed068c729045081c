#pragma once
// The report view: the one record both report templates read. Every wording
// decision that depends on the data is taken while building it, so templates
// only print fields and test flags. Values are plain text; escaping is the
// template's job. Built fresh per rendering.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/render/category_cards.hpp"
#include "reports/render/format.hpp"
#include "reports/render/prose.hpp"
#include "reports/render/render_input.hpp"

namespace korvessa::reports {

struct FixCardView {
    std::uint32_t number = 0;
    std::string title;
    std::string body;
    std::string effect;
    std::string severity_class;                 // empty for a fix-plan card
    std::optional<std::string> severity_label;  // absent for a fix-plan card
    friend bool operator==(const FixCardView&, const FixCardView&) = default;
};

struct StepView {
    std::string number;  // "01", "02", ...
    std::string text;
    friend bool operator==(const StepView&, const StepView&) = default;
};

struct ClosePitchView {
    std::string cta;
    std::vector<StepView> pitch_steps;
};

struct CloseView {
    std::string intro;
    std::vector<StepView> follow_up_steps;
    std::optional<ClosePitchView> pitch;
    std::optional<std::string> qr_data_url;  // "data:image/svg+xml;base64,..."
};

struct MarketView {
    std::string keyword;
    std::string source;
    std::string collected_at;
    std::optional<std::string> monthly_searches;  // "1,234"
    std::optional<std::string> error;
};

struct MoneyView {
    std::string customer_value;  // "$150"
    std::string customers_lost;  // "2.5"
    std::string annual_cost;     // "$4,500"
    std::string money_note;
};

inline constexpr std::string_view kFooterNote =
    "Methodology: the overall score is a weighted average of the seven category scores (weights shown beside "
    "each category). Map Visibility is scored directly from the grid measurements (top-3 share, found rate, "
    "average rank). Other categories start at 100 and lose points for failed checks; warnings count half. "
    "Categories with no collected data are excluded from the average rather than scored as zero. Results "
    "reflect a single automated scan and can change as listings and the website change.";
inline constexpr std::string_view kAiLabel = "Written for this report";
inline constexpr std::string_view kMoneyNote =
    "Illustrative estimate from the figures entered for this report, not measured data.";

// The story fields (headline_lead, lede, verdict_text, head_to_head, ...)
// come from ReportProse and are members of the view itself.
struct ReportView : ReportProse {
    // Header and brand.
    std::string theme = "dark";       // "light" when the render options ask
    std::string_view font_faces_css;  // the process-wide text, shared by every view
    std::string business_name;
    std::string kicker_detail;  // the project for its own business, else the scan's area; empty when it would
                                // repeat the business name
    std::string keyword;
    std::string scan_date;
    std::string top_competitor;
    bool has_top_competitor = false;
    std::string logo_data_url;
    bool has_logo = false;
    std::string footer_note;
    std::string ai_label;
    std::vector<std::uint8_t> compact_sheets;

    // Overall score.
    std::uint32_t overall_score = 0;
    bool is_scored = false;
    bool is_partial = false;
    std::string overall_color;
    std::optional<std::string> coverage_note;
    std::vector<CategoryView> categories;

    // Images.
    std::string your_grid_data_url;
    bool has_your_grid = false;
    std::string leader_grid_data_url;
    bool has_leader_grid = false;

    // Fix lists.
    std::vector<FixPlanItemView> fix_plan;
    std::string fix_cards_heading;
    std::vector<FixCardView> fix_cards;
    std::vector<FixCardView> derived_fix_cards;
    std::string derived_fix_cards_heading;
    std::string derived_first_fix_title;
    std::string derived_first_fix_detail;
    bool has_derived_first_fix = false;

    // Contact block.
    std::string contact_name;
    bool has_contact_name = false;
    std::string contact_phone;
    bool has_contact_phone = false;
    std::string contact_url;
    std::vector<std::string> contact_url_parts;  // the URL cut where a line may break
    bool has_contact_url = false;
    bool has_contact = false;

    std::optional<CloseView> close;
    std::optional<MarketView> market;
    std::optional<MoneyView> money;
    std::optional<std::vector<std::string>> design_critique;

    // For the leave-behind template: is sheet n drawn compact?
    [[nodiscard]] bool is_compact_sheet(std::uint8_t n) const;
    // For the leave-behind template: do the fixes and the sheet's foot join
    // the map sheet? Only without a grid image (the map note and the
    // comparison fill about half of sheet 2) and when their text fits the
    // other half, so two half-empty sheets never follow each other.
    [[nodiscard]] bool fixes_share_map_sheet() const;
};

// Never fails: missing data gives empty texts, false flags and absent blocks.
ReportView build_report_view(const ReportRenderInput& input);

// The failed findings with a recommendation, most severe first, then by id.
std::vector<Finding> sorted_failed_findings(const std::vector<Finding>& findings);
// What the fix cards and the first fix are made from: the sorted failed
// findings, or, when none failed, the warned ones with a recommendation.
std::vector<Finding> sorted_fix_findings(const std::vector<Finding>& findings);

// A URL in pieces, each printed without a break inside: a piece ends after a
// run of "/", so a line breaks only there (never at a dot or a hyphen inside
// a host, nor inside a query). A piece longer than 40 characters is cut every
// 40 as a last resort, so it cannot run past the page.
std::vector<std::string> url_break_parts(std::string_view url);

// The QR code of `text` (level M, quiet zone 4, at least 240 px wide) as an
// SVG data URL; absent when the text cannot be encoded.
std::optional<std::string> qr_svg_data_url(std::string_view text);

}  // namespace korvessa::reports
