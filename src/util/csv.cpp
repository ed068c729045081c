/*
 * Turns text and numbers into CSV cell content without any shared state.
 */
#include "util/csv.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvessa::util {

std::string csv_escape(std::string_view field) {
    if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        // Writes an extra quote before each inner one.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_inert_text(std::string_view text) {
    if (!text.empty()) {
        switch (text.front()) {
            case '=': case '+': case '-': case '@': case '\t': case '\r':
                // Applied before csv_escape() in csv_text_cell(), so the apostrophe ends up inside
                // any surrounding quotes.
                return "'" + std::string(text);
            default:
                break;
        }
    }
    return std::string(text);
}

std::string format_plain_number(double v) {
    // Handled first, so the conversion below sees finite values only.
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
    if (v == 0) return "0";  // also -0.0
    // Fixed notation at the shortest round-trip precision: 1e300 needs room.
    char buf[400];
    // Giving no precision is what makes to_chars choose the shortest digits that round-trip.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string format_two_decimals(double v) {
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.2f", v);
    // A negative result from snprintf signals failure and gives an empty string.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace korvessa::util
