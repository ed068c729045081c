#pragma once
// What the generated template functions call: `put` writes one view value
// (texts escaped, integers in decimal, absent optionals as nothing) and
// `truthy` decides a block (flags, present optionals, non-empty texts and
// lists). Included only by the generated template source.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/render/render_escape.hpp"
#include "reports/render/view_model.hpp"

namespace korvessa::reports::templates {

inline void put(std::string& out, std::string_view text) { append_html_escaped(out, text); }
inline void put(std::string& out, const std::string& text) { append_html_escaped(out, text); }
inline void put(std::string& out, const char* text) { append_html_escaped(out, text); }
template <std::integral I>
void put(std::string& out, I n) {
    if constexpr (std::is_signed_v<I>)
        out += std::to_string(static_cast<long long>(n));
    else
        out += std::to_string(static_cast<unsigned long long>(n));
}
template <class T>
void put(std::string& out, const std::optional<T>& value) {
    if (value) put(out, *value);
}

inline bool truthy(bool flag) { return flag; }
inline bool truthy(const std::string& text) { return !text.empty(); }
template <class T>
bool truthy(const std::optional<T>& value) {
    return value.has_value();
}
template <class T>
bool truthy(const std::vector<T>& list) {
    return !list.empty();
}

// Whether sheet `n` is drawn in its compact form (the view decides).
inline bool is_compact(const ReportView& v, std::uint8_t n) { return v.is_compact_sheet(n); }
// Whether the leave-behind's fixes sit on the map sheet (the view decides).
inline bool fixes_share_map_sheet(const ReportView& v) { return v.fixes_share_map_sheet(); }

}  // namespace korvessa::reports::templates
