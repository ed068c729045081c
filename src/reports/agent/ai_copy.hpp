#pragma once
// The AI copy of a report: the member "ai" of its extras document, null
// until an agent writes copy. Readers are strict about types; AiOverrides
// skips members it does not know, while FixItem and ClosePitch (which an
// agent hands in whole) refuse them. Lengths and counts are checked by the
// code that stores copy, not here: older copy reads back unchanged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

// Each fix-plan item's limits. The front sheet prints the first item's fix
// and effect whole, so they may not grow past what its layout holds.
inline constexpr std::size_t kFixGapMaxChars = 140;
inline constexpr std::size_t kFixTextMaxChars = 220;

struct FixItem {
    std::string gap;     // one problem the report measured
    std::string fix;     // what would be done about it
    std::string effect;  // what changes for the business
    friend bool operator==(const FixItem&, const FixItem&) = default;
};

struct ClosePitch {
    std::string cta;
    std::vector<std::string> steps;
    friend bool operator==(const ClosePitch&, const ClosePitch&) = default;
};

struct AiOverrides {
    std::optional<std::string> headline;
    std::optional<std::string> summary;
    std::optional<std::vector<std::string>> highlights;
    std::optional<std::string> design_critique;
    std::optional<std::vector<FixItem>> fix_plan;
    std::optional<ClosePitch> close_pitch;
    std::optional<std::string> outreach_email;
    std::optional<std::string> outreach_dm;
    std::optional<std::string> outreach_walk_in;
    std::optional<std::string> tone;
    std::optional<std::string> model;
    std::optional<std::string> generated_at;
    friend bool operator==(const AiOverrides&, const AiOverrides&) = default;
};

// A whole JSON text holding one fix-plan array (white space around allowed).
Result<std::vector<FixItem>> parse_fix_plan(std::string_view text);
// A whole JSON text holding one close-pitch object.
Result<ClosePitch> parse_close_pitch(std::string_view text);
// A whole JSON text holding the value of the member "ai": null gives nothing.
Result<std::optional<AiOverrides>> parse_ai_overrides(std::string_view text);

}  // namespace korvessa::reports

namespace korvessa::json {
template <>
struct RecordInfo<reports::FixItem> {
    using T = reports::FixItem;
    static constexpr std::string_view name = "FixItem";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(field("gap", &T::gap), field("fix", &T::fix), field("effect", &T::effect));
};
template <>
struct RecordInfo<reports::ClosePitch> {
    using T = reports::ClosePitch;
    static constexpr std::string_view name = "ClosePitch";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(field("cta", &T::cta), field("steps", &T::steps));
};
template <>
struct RecordInfo<reports::AiOverrides> {
    using T = reports::AiOverrides;
    static constexpr std::string_view name = "AiOverrides";
    static constexpr auto fields = std::make_tuple(
        field("headline", &T::headline), field("summary", &T::summary), field("highlights", &T::highlights),
        field("design_critique", &T::design_critique), field("fix_plan", &T::fix_plan),
        field("close_pitch", &T::close_pitch), field("outreach_email", &T::outreach_email),
        field("outreach_dm", &T::outreach_dm), field("outreach_walk_in", &T::outreach_walk_in),
        field("tone", &T::tone), field("model", &T::model), field("generated_at", &T::generated_at));
};
}  // namespace korvessa::json
