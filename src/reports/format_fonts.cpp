/*
 * Embeds three font files in the program at build time and hands them out as views. The assembler
 * places each file between a begin and an end label, the extern declarations make those labels
 * visible to C++, and report_fonts() turns each pair into a view.
 */
#include "reports/format_fonts.hpp"

#include <cstddef>

// The font files are assembled straight into read-only data; the build
// passes their folder and rebuilds this file when one of them changes.
#ifndef KORVESSA_REPORT_FONT_DIR
#error "KORVESSA_REPORT_FONT_DIR must name the folder of the report fonts"
#endif

// The labels are local to this object file, so the code that reads them must stay in it. The push
// and pop return the assembler to the section it was in.
#define KORVESSA_EMBED_FONT(sym, file)                                                               \
    __asm__(".pushsection .rodata\n.balign 16\n.local " #sym "_begin\n" #sym                         \
            "_begin:\n.incbin \"" KORVESSA_REPORT_FONT_DIR "/" file "\"\n.local " #sym "_end\n" #sym \
            "_end:\n.popsection\n")

KORVESSA_EMBED_FONT(korvessa_font_inter, "inter.woff2");
KORVESSA_EMBED_FONT(korvessa_font_jakarta, "plus-jakarta-sans.woff2");
KORVESSA_EMBED_FONT(korvessa_font_outfit, "outfit.woff2");

extern "C" {
// C linkage keeps these names unmangled, so they match the assembler labels.
extern const char korvessa_font_inter_begin[], korvessa_font_inter_end[];
extern const char korvessa_font_jakarta_begin[], korvessa_font_jakarta_end[];
extern const char korvessa_font_outfit_begin[], korvessa_font_outfit_end[];
}

namespace korvessa::reports {

namespace {
// The length comes from the labels, as font data may hold zero bytes and has no terminator.
std::string_view bytes(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

const std::array<ReportFont, 3>& report_fonts() {
    static const std::array<ReportFont, 3> fonts = {{
        {"Inter", "400 700", bytes(korvessa_font_inter_begin, korvessa_font_inter_end)},
        {"Plus Jakarta Sans", "700 800", bytes(korvessa_font_jakarta_begin, korvessa_font_jakarta_end)},
        {"Outfit", "600", bytes(korvessa_font_outfit_begin, korvessa_font_outfit_end)},
    }};
    return fonts;
}

}  // namespace korvessa::reports
