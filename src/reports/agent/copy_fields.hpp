#pragma once
// The nine AI copy fields an agent writes one at a time, their writing
// guide, and the turning of the agent's text into the stored value.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "reports/agent/extras.hpp"

namespace korvessa::reports {

enum class CopyField {
    headline,
    summary,
    highlights,
    design_critique,
    fix_plan,
    close_pitch,
    outreach_email,
    outreach_dm,
    outreach_walk_in
};

struct CopyFieldGuide {
    std::string_view field;
    std::string_view title;
    std::string_view description;
    std::string_view writing_rules;
    std::size_t max_chars = 0;  // the most characters a new write may hold
};

// Exact names only ("Headline" and "headline " are unknown).
std::optional<CopyField> parse_copy_field(std::string_view name);
// "Unknown report section '{}'. Valid: headline, summary, ..."
std::string unknown_copy_field_message(std::string_view name);

const CopyFieldGuide& copy_field_info(CopyField field);
// The guide entries of the copy fields the document does not hold, in field order.
std::vector<CopyFieldGuide> copy_field_guide(const ReportExtras& extras);
// {"description", "field", "max_chars", "title", "writing_rules"}
json::Value copy_field_guide_to_value(const CopyFieldGuide& entry);

// Trims the text, checks it against the field's cap (the whole JSON text for
// the three JSON fields), reads and checks a JSON field, and stores the
// trimmed value. The first error, with `ai` unchanged.
std::optional<std::string> set_copy_field(CopyField field, AiOverrides& ai, std::string_view text);

}  // namespace korvessa::reports
