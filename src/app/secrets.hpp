#pragma once
// Secrets the program holds (the MCP token, the DataForSEO password) that must
// never reach a log line or an error text. Whoever reads or makes one
// registers it; the logger and the dispatcher replace every occurrence with
// "[redacted]" before a text leaves the process.
//
// Thread safety: every function may be called from any thread.
#include <string>
#include <string_view>

namespace korvessa::app {

inline constexpr std::string_view kRedacted = "[redacted]";

// Remembers a secret (texts shorter than 4 bytes are not worth scrubbing and
// would mangle ordinary words).
void register_secret(std::string_view secret);
void forget_secret(std::string_view secret);

// The text with every registered secret replaced by "[redacted]".
std::string scrub_secrets(std::string_view text);

}  // namespace korvessa::app
