#pragma once
// Small text helpers several report test files use.
#include <cstddef>
#include <string>

namespace korvessa::reports::test_text {

inline const std::string kEll = "\xE2\x80\xA6";  // the ellipsis cut texts end with

inline std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// A reader's error without its " at line ..." position.
inline std::string without_position(const std::string& message) {
    auto pos = message.rfind(" at line ");
    return pos == std::string::npos ? message : message.substr(0, pos);
}

}  // namespace korvessa::reports::test_text
