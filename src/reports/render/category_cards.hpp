#pragma once
// The seven category cards of a report view: score, colour, finding rows,
// detail table, coverage notes and each category's own material.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/audit/sections.hpp"
#include "reports/render/audit_tables.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {

struct FindingView {
    std::string title;
    std::string evidence;
    std::string fix;
    std::string chip_class;  // "st-pass", "st-fail", "st-warn"
    std::string chip_text;   // "Pass", "Fail", "Warning"
    std::string severity_class;
    std::optional<std::string> severity_label;  // absent for a pass
    bool has_evidence = false;
    bool has_fix = false;
    friend bool operator==(const FindingView&, const FindingView&) = default;
};

struct CompetitorRowView {
    std::string name;
    std::string rating;
    std::string reviews;
    std::string presence;
    std::string top3;
    std::string avg_rank;
    friend bool operator==(const CompetitorRowView&, const CompetitorRowView&) = default;
};

struct ReviewView {
    std::string name;
    std::optional<std::string> stars;
    std::string text;
    bool owner_replied = false;
    friend bool operator==(const ReviewView&, const ReviewView&) = default;
};

struct CategoryView {
    std::string id;     // "map-visibility", ...
    std::string label;  // "Map Visibility", ...
    std::uint32_t weight_pct = 0;
    bool assessed = false;
    std::uint32_t score = 0;  // capped at 100; 0 when not assessed
    std::string score_text;   // empty when not assessed
    std::string color;
    std::vector<FindingView> findings;
    std::vector<DetailRowView> detail_rows;
    std::string note;
    std::string blocker_note;
    // Map visibility only.
    std::string grid_data_url;
    bool show_grid = false;
    std::vector<CompetitorRowView> competitor_rows;
    // Google profile only.
    std::vector<ReviewView> reviews;
    // Website speed only.
    std::string desktop_shot;
    bool has_desktop_shot = false;
    std::string mobile_shot;
    bool has_mobile_shot = false;
};

// Images already turned into data URLs; empty when there is none.
struct CardImages {
    std::string grid;
    std::string desktop;
    std::string mobile;
};

// The fixed facts of one category, in category order.
struct CategoryInfo {
    ScoreCategory category;
    std::string_view key;  // the section key of blockers and agent records
    std::string_view id;
    std::string_view label;
    std::uint32_t weight_pct;
};
extern const std::array<CategoryInfo, 7> kCategoryInfo;

// "var(--good)" 80+, "var(--accent)" 60..79, "var(--medium)" 40..59,
// "var(--critical)" below 40, "var(--low)" when not assessed.
std::string_view score_color(std::optional<std::uint32_t> score);
std::string_view severity_class(CheckSeverity severity);  // "sev-critical", ...
std::string_view severity_label(CheckSeverity severity);  // "Critical", ...

// The HTTP status after the first "status " in a blocker detail.
std::optional<std::uint16_t> parse_status_code(std::string_view detail);

// Seven cards in category order. A score whose category list does not hold
// the seven categories shows the missing ones as not assessed.
std::vector<CategoryView> build_category_cards(const ReportSections& sections, const ReportScore& score,
                                               const std::vector<Finding>& findings,
                                               const CardImages& images);

}  // namespace korvessa::reports
