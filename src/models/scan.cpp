/*
 * Writes scans and their results as JSON and reads stored business lists back. Reading tries a
 * direct reader first and falls back to a generic node tree, in which each item is a bare name or
 * an object checked member by member. The small opt_ helpers share one contract: null clears the
 * target, a fitting value sets it, and false reports a wrong type or range, which in the end
 * empties the whole list.
 */
#include "models/scan.hpp"

#include "models/top_results_reader.hpp"

namespace korvessa::models {

std::string serialize_scan(const Scan& s) { return json::to_json(s); }
std::string serialize_scan_result(const ScanResult& r) { return json::to_json(r); }
std::string serialize_top_results(const std::vector<TopResult>& list) { return json::to_json(list); }
std::string scan_to_json(const std::optional<Scan>& s) { return json::to_json(s); }
std::string scans_to_json(const std::vector<Scan>& s) { return json::to_json(s); }
std::string scan_results_to_json(const std::vector<ScanResult>& r) { return json::to_json(r); }

namespace {

using json::Node;

// Whole numbers are accepted too, so a rating stored as 4 reads as 4.0, while a number in quotes
// is refused.
bool opt_double(const Node& v, std::optional<double>& out) {
    if (v.is_null()) { out.reset(); return true; }
    switch (v.kind) {
    case Node::Kind::Float: out = v.d; return true;
    case Node::Kind::Int: out = static_cast<double>(v.i); return true;
    case Node::Kind::UInt: out = static_cast<double>(v.u); return true;
    default: return false;
    }
}

bool opt_text(const Node& v, std::optional<std::string>& out) {
    if (v.is_null()) { out.reset(); return true; }
    if (v.kind != Node::Kind::String) return false;
    out = v.s;
    return true;
}

// Takes whole-number nodes only; a Float node is refused even when its value is whole. For UInt,
// 2147483647 still fits and 2147483648 gives false instead of wrapping.
bool opt_i32(const Node& v, std::optional<std::int32_t>& out) {
    if (v.is_null()) { out.reset(); return true; }
    if (v.kind == Node::Kind::Int && v.i >= INT32_MIN) { out = static_cast<std::int32_t>(v.i); return true; }
    if (v.kind == Node::Kind::UInt && v.u <= INT32_MAX) { out = static_cast<std::int32_t>(v.u); return true; }
    return false;
}

// Members in text order; a repeated key keeps the later value.
bool read_business(const Node& obj, TopResult& out) {
    // The name is the one required member, and null is a wrong type for it, unlike for the
    // optional members.
    bool has_name = false;
    for (const auto& m : obj.members) {
        const auto& k = m.key;
        const auto& v = m.value;
        bool ok = true;
        if (k == "name") {
            if (v.kind != Node::Kind::String) return false;
            out.name = v.s;
            has_name = true;
        } else if (k == "rating") ok = opt_double(v, out.rating);
        else if (k == "review_count") ok = opt_i32(v, out.review_count);
        else if (k == "place_id") ok = opt_text(v, out.place_id);
        else if (k == "place_url") ok = opt_text(v, out.place_url);
        else if (k == "domain") ok = opt_text(v, out.domain);
        else if (k == "address") ok = opt_text(v, out.address);
        else if (k == "latitude") ok = opt_double(v, out.latitude);
        else if (k == "longitude") ok = opt_double(v, out.longitude);
        else if (k == "category") ok = opt_text(v, out.category);
        // Keys matched by no branch leave ok true and are skipped. A bad value fails at once, so a
        // later repeat of its key cannot repair it, and out may be left half filled for the caller
        // to drop.
        if (!ok) return false;
    }
    return has_name;
}

}  // namespace

std::vector<TopResult> parse_top_results_by_tree(std::string_view text) {
    auto doc = json::parse_text(text);
    if (!doc || doc->kind != Node::Kind::Array) return {};
    std::vector<TopResult> list;
    list.reserve(doc->items.size());
    for (const auto& item : doc->items) {
        TopResult r;
        if (item.kind == Node::Kind::String) {
            r.name = item.s;
        } else if (item.kind != Node::Kind::Object || !read_business(item, r)) {
            // One bad item also discards those already read: ["A", 5] gives an empty list, not a
            // list holding A.
            return {};
        }
        list.push_back(std::move(r));
    }
    return list;
}

// Most lists read directly; the tree only for the rare text the direct
// reader is unsure of.
std::vector<TopResult> parse_top_results(std::string_view text) {
    // A list that was read but is empty is a final answer; the tree is tried only when the direct
    // reader gives no list at all.
    if (auto list = read_top_results_direct(text)) return std::move(*list);
    return parse_top_results_by_tree(text);
}

}  // namespace korvessa::models
