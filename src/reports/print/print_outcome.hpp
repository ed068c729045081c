#pragma once
// What a report export gives back: the file written, its format, and for the
// leave-behind the sheets that still do not fit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::reports {

enum class ExportFormat { html, pdf };

// "html" or "pdf", byte for byte; anything else is none.
std::optional<ExportFormat> parse_export_format(std::string_view text);
std::string_view export_format_text(ExportFormat format);

// One leave-behind sheet that does not fit its page.
struct SheetWarning {
    std::string message;
    std::uint32_t over_px = 0;  // 0 for content past the right edge
    std::uint8_t sheet = 0;
    friend bool operator==(const SheetWarning&, const SheetWarning&) = default;
};

struct ExportOutcome {
    std::optional<std::uint64_t> pages;
    std::string path;
    ExportFormat format = ExportFormat::html;
    std::vector<SheetWarning> warnings;
    std::vector<std::uint8_t> compacted;
    bool overflow_checked = false;
};

// A vertical overshoot from this many pixels on clips the contact block.
inline constexpr std::uint32_t kClipThresholdPx = 49;

}  // namespace korvessa::reports
