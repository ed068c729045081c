#pragma once
// Unicode helpers over UTF-8 text (ICU underneath). Invalid UTF-8 never
// crashes: each ill-formed sequence counts as one code point (U+FFFD) and is
// replaced by U+FFFD in any text these functions return.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::util {

// Removes leading and trailing characters with the Unicode White_Space
// property (spaces, tabs, line ends, NBSP, U+2000..U+200A, U+3000, ...).
// Valid UTF-8 in gives the exact inner bytes out.
std::string trim_unicode(std::string_view text);

// True when the text is empty or holds only White_Space characters.
bool is_blank_unicode(std::string_view text);

// Number of Unicode code points (not bytes, not UTF-16 units).
std::size_t count_code_points(std::string_view text);

// At most max_code_points code points from the start, never cutting one in half.
std::string truncate_code_points(std::string_view text, std::size_t max_code_points);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view text);

// Well-formed UTF-8: each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Text from an outside service (a geocoding answer, a Maps link, a DataForSEO
// result) made fit to show, store and hand to an agent: ill-formed UTF-8
// becomes U+FFFD; line breaks and tabs (U+0009-U+000D, U+0085, U+2028,
// U+2029) become one space; every other control character (C0 with NUL,
// ESC and BEL, DEL, C1) and the bidirectional embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069) are removed; white space is
// trimmed at both ends; at most max_code_points code points are kept.
std::string clean_outside_text(std::string_view text, std::size_t max_code_points);

// The text without the bidirectional embeddings, overrides and isolates
// that clean_outside_text removes (U+202A-U+202E, U+2066-U+2069); all else,
// line breaks included, unchanged. For texts whose controls are refused
// rather than removed.
std::string without_bidi_controls(std::string_view text);

// The code points kept of outside text, by kind (the README's limits).
inline constexpr std::size_t kOutsideNameMaxChars = 200;     // a business or place name, a category
inline constexpr std::size_t kOutsideAddressMaxChars = 500;  // an address line, a geocoded name of a place
inline constexpr std::size_t kOutsideLinkMaxChars = 2048;    // a web address, a domain, a place id
inline constexpr std::size_t kOutsideMessageMaxChars = 300;  // a service's status message

// The text itself (an empty one stays empty), else "unknown". Shared by the
// scan runner and the report tools (reports/audit/conversions.hpp).
std::string or_unknown(std::optional<std::string> text);

// A-Z folded to a-z; every other byte unchanged (host names, header and
// record keys).
std::string ascii_lower(std::string_view text);

// Equal but for A-Z against a-z (header names).
bool ascii_iequals(std::string_view a, std::string_view b);

// A count with a comma between groups of three digits: 1234567 gives
// "1,234,567", -1200 "-1,200". Every count a report prints goes through it.
std::string group_thousands(std::int64_t n);

// The count through `group_thousands` and the noun that agrees with it:
// "1 review", "0 reviews", "1,312 reviews". Every count a text puts a noun
// after goes through it.
std::string count_noun(std::int64_t n, std::string_view singular, std::string_view plural);

}  // namespace korvessa::util
