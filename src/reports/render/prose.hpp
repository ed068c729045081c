#pragma once
// The plain-language story of a report: headline, lede, score meaning,
// verdict, first fix, competitor callout, grid captions, the you-versus-them
// table, fine print and call to action. Every sentence is chosen here; pure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/render/render_input.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {

struct HeadToHeadRow {
    std::string label;
    std::string you;
    std::string them;
    std::string you_class;   // "num-col you win", "num-col you", ...
    std::string them_class;  // "num-col them lose", "num-col them", ...
    friend bool operator==(const HeadToHeadRow&, const HeadToHeadRow&) = default;
};

// The story fields of the report view (plain, unescaped texts).
struct ReportProse {
    std::string headline_lead;
    std::string headline_emphasis;
    std::string headline_tail;
    std::string headline_emphasis_color;
    std::optional<std::string> ai_headline;
    std::string lede;
    std::vector<std::string> ai_lede;
    std::vector<std::string> ai_highlights;
    std::string score_meaning;
    std::string verdict_lead;
    std::string verdict_text;
    std::string first_fix_title;
    std::string first_fix_detail;
    bool has_first_fix = false;
    std::string competitor_quote;
    std::string competitor_quote_name;
    bool has_competitor_quote = false;
    std::string map_howto;
    std::string your_grid_caption;
    std::string map_missing_note;  // sheet 2 without a grid image
    std::string leader_name;
    std::string leader_grid_caption;
    std::vector<HeadToHeadRow> head_to_head;  // always four rows
    bool has_head_to_head = false;
    std::string sheet_fine_print;
    std::string cta_text;
};

// `failed` are the failed findings with a recommendation, most severe first.
ReportProse build_report_prose(const ReportRenderInput& input, const std::vector<Finding>& failed);

using NumberFormatter = std::function<std::string(double)>;
HeadToHeadRow compare_head_to_head(std::string_view label, std::optional<double> you,
                                   std::optional<double> them, bool lower_is_better,
                                   const NumberFormatter& format, std::string_view missing);

// Trimmed, cut at line feeds, pieces trimmed, blank pieces dropped; absent
// when nothing is left.
std::optional<std::vector<std::string>> split_paragraphs(const std::optional<std::string>& text);

// "1st", "2nd", "11th", ... of a rank taken to the nearest integer (at least 1).
std::string rank_ordinal(double rank);

}  // namespace korvessa::reports
