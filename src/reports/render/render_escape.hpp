#pragma once
// HTML escaping of report values: the five characters that can change markup
// become decimal character references; everything else passes unchanged.
#include <string>
#include <string_view>

namespace korvessa::reports {

// Appends `text` to `out` with & < > " ' written as &#38; &#60; &#62; &#34; &#39;.
void append_html_escaped(std::string& out, std::string_view text);

std::string html_escaped(std::string_view text);

// Names read from a Maps result page are stored with the page's character
// references ("Coffee &amp; Tea"). A text leaving for a reader (a document,
// an image, an export) is decoded once here, then escaped once on its way
// out; the stored text stays as it is.
std::string reader_text(std::string_view scan_text);

}  // namespace korvessa::reports
