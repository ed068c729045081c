#pragma once
// Whether a text is an absolute web address, read the way browsers read one
// (the WHATWG URL Standard's parser, for the http and https schemes).
#include <string_view>

namespace korvessa::app {

// True when the text parses as an absolute URL whose scheme, lower-cased by
// the parser, is "http" or "https": a non-empty, valid host (domain through
// IDNA, IPv4 in any of its numeric forms, or a bracketed IPv6 address) and a
// port of digits up to 65535. Path, query and fragment never fail the parse.
bool is_web_url(std::string_view text);

}  // namespace korvessa::app
