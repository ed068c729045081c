#pragma once
// Unicode text helpers of the result parsers, on UTF-8 with ICU for the
// character properties and the case mapping. Lengths are byte counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::scanner::parser::text {

bool is_valid_utf8(std::string_view s);

// Arbitrary bytes as valid UTF-8: each maximal ill-formed subsequence
// becomes U+FFFD. Valid input is viewed in place, not copied.
class Utf8Text {
   public:
    explicit Utf8Text(std::string_view bytes);
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    std::string_view view() const { return view_; }

   private:
    std::string repaired_;
    std::string_view view_;
};

// Character properties (Unicode White_Space, Alphabetic, Uppercase; numeric
// means general category Nd, Nl or No).
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_numeric(char32_t c);

// Decodes the code point at s[i] and advances i; ill-formed bytes give U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i);

// White space (White_Space) removed from both ends.
std::string_view trim(std::string_view s);
// Split at runs of white space, empty pieces dropped, joined by one space.
std::string collapse_white_space(std::string_view s);
// Unicode default full lower-case mapping (context-sensitive final sigma).
std::string to_lower(std::string_view s);

// Every occurrence of `from` replaced by `to`, left to right, no overlaps.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// A rating text: commas become points, then a decimal number (optional
// sign, digits, optional fraction). Anything else gives nothing.
std::optional<double> read_rating(std::string_view s);
// A decimal number in the same syntax (coordinates), without the comma rule.
std::optional<double> read_decimal(std::string_view s);
// A review-count text: commas and points removed, then a signed 32-bit
// integer (optional sign, digits only, in range). Anything else gives nothing.
std::optional<std::int32_t> read_review_count(std::string_view s);

}  // namespace korvessa::scanner::parser::text
