#pragma once
// The three report fonts (WOFF2, SIL Open Font License 1.1), embedded in the
// program so a report renders the same without network or system fonts.
#include <array>
#include <string_view>

namespace korvessa::reports {

struct ReportFont {
    std::string_view family;  // CSS family name, unquoted
    std::string_view weight;  // CSS weight text ("400 700" is a range)
    std::string_view woff2;   // the whole font file
};

// Inter (body), Plus Jakarta Sans (headings), Outfit (figures), in that order.
const std::array<ReportFont, 3>& report_fonts();

}  // namespace korvessa::reports
