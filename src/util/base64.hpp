#pragma once
// Strict standard Base64 (RFC 4648): the standard alphabet, "=" padding to
// whole groups of four, zero unused bits; nothing else (no white space, no
// line breaks, no "data:" prefix).
#include "util/error.hpp"

#include <string>
#include <string_view>

namespace korvessa::util {

// Standard alphabet with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

// The decoded bytes, or an error naming what is wrong.
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace korvessa::util
