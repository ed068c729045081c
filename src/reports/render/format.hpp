#pragma once
// Small pure helpers that turn stored report data into the exact texts the
// report documents print. None of them fails: unreadable input is passed
// through or gives an empty or absent result. Lengths count Unicode
// characters; white space is the Unicode White_Space set.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/agent/extras.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {

// One numbered item of the agent's fix plan, trimmed.
struct FixPlanItemView {
    std::string gap;
    std::string fix;
    std::string effect;
    std::uint32_t number = 0;
    friend bool operator==(const FixPlanItemView&, const FixPlanItemView&) = default;
};

// A leave-behind sheet as the print browser measured it (pixels).
struct SheetMeasure {
    std::uint8_t sheet = 0;
    std::uint32_t scroll = 0;  // content height
    std::uint32_t client = 0;  // box height
    std::uint32_t sw = 0;
    std::uint32_t cw = 0;
};

struct SheetOverflow {
    std::uint8_t sheet = 0;
    std::uint32_t excess = 0;  // pixels beyond the tolerance
    friend bool operator==(const SheetOverflow&, const SheetOverflow&) = default;
};

// The leave-behind's "first thing we would fix".
struct FixPitch {
    std::string title;
    std::string detail;
    std::string kind;  // the title's phrase kind
    friend bool operator==(const FixPitch&, const FixPitch&) = default;
};

// "7 Mar 2025" from an RFC 3339 time (the date at its own offset) or a
// "%Y-%m-%d" date; any other text unchanged.
std::string format_report_date(std::string_view text);
// "data:image/jpeg;base64,..." for JPEG bytes, "data:image/png;base64,..." otherwise.
std::string image_data_url(std::string_view bytes);
// 1234567 -> "1,234,567"; -1200 -> "-1,200".
std::string format_thousands(std::int64_t n);
// Nearest whole number, halves away from zero, held inside the signed 64-bit range.
std::int64_t round_to_int64(double value);
// The value to `decimals` places, nearest text of the exact value (ties to
// even), no separators.
std::string fixed_decimals(double value, int decimals);
// First `max` characters plus "…" when longer; nothing trimmed.
std::string ellipsize_chars(std::string_view text, std::size_t max);
// Trimmed; when longer than `max`, cut back to the last word boundary plus "…".
std::string truncate_at_word(std::string_view text, std::size_t max);
// The first sentence of the trimmed text, at most 140 characters plus "…".
std::string first_sentence(std::string_view text);
// From the first (most urgent) finding whose inputs in `sections` show a
// fault (`check_phrase`): that fault and the first sentence of what to do
// (`check_action`), cut at its first clause when longer than 140
// characters. None when no finding shows a fault.
std::optional<FixPitch> first_fix_pitch(const std::vector<Finding>& findings, const ReportSections& sections);
// The AI fix plan numbered from 1, texts trimmed; empty without one.
std::vector<FixPlanItemView> ai_fix_plan_items(const ReportExtras& extras);
// Sheets whose content runs more than `tolerance` pixels past their box.
std::vector<SheetOverflow> overflowing_sheets(const std::vector<SheetMeasure>& measures,
                                              std::uint32_t tolerance);
// The @font-face rules of the three embedded report fonts; built once per
// process on first use (thread-safe), then shared.
const std::string& report_font_faces();

}  // namespace korvessa::reports
