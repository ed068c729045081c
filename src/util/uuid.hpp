#pragma once
// Random version-4 UUIDs, the identifiers of every stored record.
#include <string>
#include <string_view>

namespace korvessa::util {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower-case hexadecimal, y in 8..b,
// from OpenSSL's CSPRNG. Never fails: aborts if no randomness can be had.
std::string new_uuid_v4();

// True for 36 characters of hyphenated hexadecimal (any case, any version).
bool is_uuid_text(std::string_view text);

}  // namespace korvessa::util
