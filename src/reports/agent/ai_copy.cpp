/*
 * Turns whole JSON texts into fix plans, close pitches and AI copy through the codec's record
 * tables; a failed read comes back as the Result's error.
 */
#include "reports/agent/ai_copy.hpp"

namespace korvessa::reports {

Result<std::vector<FixItem>> parse_fix_plan(std::string_view text) {
    return json::from_text<std::vector<FixItem>>(text);
}

Result<ClosePitch> parse_close_pitch(std::string_view text) { return json::from_text<ClosePitch>(text); }

Result<std::optional<AiOverrides>> parse_ai_overrides(std::string_view text) {
    return json::from_text<std::optional<AiOverrides>>(text);
}

}  // namespace korvessa::reports
