#pragma once
// The plain-language story of a report: headline, lede, score meaning,
// verdict, first fix, competitor callout, grid captions, the you-versus-them
// table, fine print and call to action. Every sentence is chosen here; pure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/render/format.hpp"
#include "reports/render/render_input.hpp"
#include "reports/score/map_facts.hpp"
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
    std::string head_to_head_caption;  // "You vs the current leader" only over a leader
    std::string no_first_fix_text;     // sheet 1 without a first fix
    std::string no_first_fix_label;    // its heading: a first fix is promised only over a gap
    std::string fix_offer_line;        // sheet 3's closing line
    std::string follow_up_plan_step;   // the second step of a follow-up
    std::string fix_cards_empty_heading;
    std::string no_fix_cards_text;  // sheet 3 without fix cards
    std::string close_intro;
    // The kind of every sentence chosen above that speaks of the map or the
    // checks ("verdict.split", ...), in the order chosen: each kind's claim
    // is `sentence_claim_holds`.
    std::vector<std::string> sentence_kinds;
};

// What the sentences of a report may claim: the map facts, which areas were
// assessed, how many checks failed or warned and how each check came out.
struct ClaimContext {
    MapFacts map;
    bool website_assessed = false;
    bool profile_assessed = false;
    std::uint32_t failed_or_warned = 0;
    std::uint32_t assessed_categories = 0;
    std::uint32_t total_categories = 0;
    bool ai_first_fix = false;                       // the agent's fix plan opens with a fix
    const std::vector<Finding>* findings = nullptr;  // every check of the report
    const CompetitorRow* leader = nullptr;           // the first competitor row, when the map has points
    // The leader's ranks as a map of their own: by point when kept, else its
    // counts; absent when neither its ranks nor its top-three count is known.
    std::optional<MapFacts> rival;
    const ReportSections* sections = nullptr;  // what the checks read
    std::uint32_t score = 0;                   // the overall score
    // Every score category was assessed.
    [[nodiscard]] bool full_score() const {
        return total_categories > 0 && assessed_categories == total_categories;
    }
    // A check of critical or high severity failed.
    [[nodiscard]] bool serious_failure() const;
    // Points where the leader was found, from its share of all points.
    [[nodiscard]] std::uint32_t leader_found() const;
    // The first competitor outranks the business at more points than the
    // business outranks it, absent counting below any rank. Unknown (false)
    // without both businesses' ranks at every point.
    [[nodiscard]] bool leader_leads() const;
};

ClaimContext claim_context(const ReportRenderInput& input);

// Whether the claim of a sentence kind holds; false for an unknown kind.
bool sentence_claim_holds(std::string_view kind, const ClaimContext& context);

// `fixes` are the findings to fix, most severe first (the failed ones with a
// recommendation, or the warned ones when none failed).
ReportProse build_report_prose(const ReportRenderInput& input, const std::vector<Finding>& fixes);
// The same over a context already made from `input`.
ReportProse build_report_prose(const ReportRenderInput& input, const std::vector<Finding>& fixes,
                               const ClaimContext& context);

// `first_fix_pitch` with titles that claim only what the checks show.
std::optional<FixPitch> checked_fix_pitch(const std::vector<Finding>& fixes, const ClaimContext& context);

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
