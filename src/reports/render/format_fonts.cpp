/*
 * Embeds the report's font files in the program's read-only data and hands them out as views with
 * their CSS family and weight. Inline assembly places each file between a begin and an end symbol,
 * the extern declarations make those symbols visible to C++, and report_fonts pairs them up in a
 * table.
 */
#include "reports/render/format_fonts.hpp"

#include <cstddef>

// The font files are assembled straight into read-only data; the build
// passes their folder and rebuilds this file when one of them changes.
#ifndef KORVESSA_REPORT_FONT_DIR
#error "KORVESSA_REPORT_FONT_DIR must name the folder of the report fonts"
#endif

// The begin label comes after the alignment padding, so end minus begin is the exact file size.
// The .local symbols can be seen only within this translation unit, so their declarations must
// stay here. The pushed section is popped to leave the surrounding output where it was.
#define KORVESSA_EMBED_FONT(sym, file)                                                               \
    __asm__(".pushsection .rodata\n.balign 16\n.local " #sym "_begin\n" #sym                         \
            "_begin:\n.incbin \"" KORVESSA_REPORT_FONT_DIR "/" file "\"\n.local " #sym "_end\n" #sym \
            "_end:\n.popsection\n")

KORVESSA_EMBED_FONT(korvessa_font_inter_400, "inter-400.woff2");
KORVESSA_EMBED_FONT(korvessa_font_inter_600, "inter-600.woff2");
KORVESSA_EMBED_FONT(korvessa_font_inter_700, "inter-700.woff2");
KORVESSA_EMBED_FONT(korvessa_font_jakarta_700, "plus-jakarta-sans-700.woff2");
KORVESSA_EMBED_FONT(korvessa_font_jakarta_800, "plus-jakarta-sans-800.woff2");
KORVESSA_EMBED_FONT(korvessa_font_outfit, "outfit.woff2");

extern "C" {
// Declared as arrays so that the name gives the symbol's address; a pointer declaration would read
// font bytes as an address. C linkage keeps the names equal to the assembly labels.
extern const char korvessa_font_inter_400_begin[], korvessa_font_inter_400_end[];
extern const char korvessa_font_inter_600_begin[], korvessa_font_inter_600_end[];
extern const char korvessa_font_inter_700_begin[], korvessa_font_inter_700_end[];
extern const char korvessa_font_jakarta_700_begin[], korvessa_font_jakarta_700_end[];
extern const char korvessa_font_jakarta_800_begin[], korvessa_font_jakarta_800_end[];
extern const char korvessa_font_outfit_begin[], korvessa_font_outfit_end[];
}

namespace korvessa::reports {

namespace {
// The view copies nothing and stays valid for the whole run, as the bytes are static data.
std::string_view bytes(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

const std::array<ReportFont, kReportFontFaces>& report_fonts() {
    // Adding a face means changing kReportFontFaces as well: too many entries do not compile, and
    // too few leave empty ones at the end.
    static const std::array<ReportFont, kReportFontFaces> fonts = {{
        {"Inter", "400", bytes(korvessa_font_inter_400_begin, korvessa_font_inter_400_end)},
        {"Inter", "600", bytes(korvessa_font_inter_600_begin, korvessa_font_inter_600_end)},
        {"Inter", "700", bytes(korvessa_font_inter_700_begin, korvessa_font_inter_700_end)},
        {"Plus Jakarta Sans", "700", bytes(korvessa_font_jakarta_700_begin, korvessa_font_jakarta_700_end)},
        {"Plus Jakarta Sans", "800", bytes(korvessa_font_jakarta_800_begin, korvessa_font_jakarta_800_end)},
        {"Outfit", "600", bytes(korvessa_font_outfit_begin, korvessa_font_outfit_end)},
    }};
    return fonts;
}

}  // namespace korvessa::reports
