#pragma once
// JSON text and value trees of report records that always succeed. Report
// texts come from scraped pages and agents, and a stray byte that is not
// UTF-8 would otherwise make a report unreadable after it is stored; such
// bytes are replaced by U+FFFD (JSON's structure is ASCII and never touched).
#include "json/codec.hpp"
#include "util/text.hpp"

#include <string>
#include <string_view>

namespace korvessa::models {

// The text unchanged when it is valid UTF-8, else with each ill-formed sequence replaced.
inline std::string clean_utf8(std::string text) {
    if (util::is_valid_utf8(text)) return text;
    return util::to_valid_utf8(text);
}

// The record's compact JSON text (declaration order, nulls), in valid UTF-8.
template <class T>
std::string to_clean_json(const T& v) {
    return clean_utf8(json::to_json(v));
}

// The record as a value tree (object members in ascending key order).
template <class T>
json::Value to_clean_value(const T& v) {
    auto tree = json::parse_value(to_clean_json(v));
    // Our own output in valid UTF-8 always reads back; null keeps callers total.
    return tree ? std::move(*tree) : json::Value();
}

}  // namespace korvessa::models
