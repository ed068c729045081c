#pragma once
// Business-name keys: the one way the whole program decides that two
// listings name the same business (page ranking, DataForSEO results,
// competitor grouping, reports, MCP tools). Compare keys, never raw names.
#include <string>
#include <string_view>

namespace korvessa::scanner::parser {

// Undoes the few character references of the Maps markup ("&lt;", "&gt;",
// "&quot;", "&#39;", "&apos;", "&#x27;", "&ndash;", "&mdash;", then "&amp;"
// last, so a doubly escaped reference is decoded once only). Case-sensitive;
// every other reference stays as it is.
std::string decode_html_entities(std::string_view text);

// The comparison key of a business name: references decoded, Unicode full
// lower-casing, only alphabetic, numeric (Nd, Nl, No) and white-space
// characters kept (others dropped without a gap, so "Coffee-House" gives
// "coffeehouse"), white-space runs collapsed to one space, none at the ends.
// No accent folding. Any bytes are accepted; ill-formed UTF-8 is dropped.
// Pure and thread-safe.
std::string normalize_business_name(std::string_view name);

}  // namespace korvessa::scanner::parser
