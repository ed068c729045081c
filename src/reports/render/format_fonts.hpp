#pragma once
// The report fonts (WOFF2, SIL Open Font License 1.1), embedded in the
// program so a report renders the same without network or system fonts. One
// static face per weight the styles use, Latin and Latin Extended: every bold
// run is real bold, and a printed PDF embeds each face by name.
#include <array>
#include <cstddef>
#include <string_view>

namespace korvessa::reports {

struct ReportFont {
    std::string_view family;  // CSS family name, unquoted
    std::string_view weight;  // CSS weight text
    std::string_view woff2;   // the whole font file
};

inline constexpr std::size_t kReportFontFaces = 6;

// Inter 400, 600, 700 (body), Plus Jakarta Sans 700, 800 (headings), Outfit
// 600 (figures), in that order.
const std::array<ReportFont, kReportFontFaces>& report_fonts();

}  // namespace korvessa::reports
