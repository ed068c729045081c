#pragma once
// Length and character rules for texts that agents hand in. Lengths count
// Unicode characters (code points), never bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::reports {

// Agent-supplied report data: no control character but line feed (tab and
// carriage return are refused), then at most `max_chars` characters. The
// text is taken as it is, untrimmed. "{name} contains control characters" /
// "{name} is longer than {max} characters".
std::optional<std::string> validate_text_field(std::string_view name, std::string_view text,
                                               std::size_t max_chars);

// At most `limit` characters from the start; nothing appended.
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace korvessa::reports
