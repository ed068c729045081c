/*
 * Defines a scan, the outcome at one of its points and a business listed there, and maps each to
 * JSON. A result refers to its scan by scan_id but owns its businesses, so writing a result nests
 * them inside it. Writing follows the field tables, whereas the tree reader behind
 * parse_top_results compares keys by hand, so a new or renamed TopResult key has to be changed in
 * both places.
 */
#pragma once
// A scan of one keyword, its per-point results and the businesses listed at a point.
#include "models/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::models {

struct Scan {
    std::string id;
    std::string project_id;
    std::string keyword;
    ScanStatus status = ScanStatus::pending;
    std::int32_t total_points = 0;
    std::int32_t completed_points = 0;
    std::optional<double> grid_spacing_meters;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> failure_reason;  // why a failed scan failed, when known
    friend bool operator==(const Scan&, const Scan&) = default;
};

// Only the name has to be known: a list stored as bare names, such as ["Cafe"], gives records in
// which every other member is absent.
struct TopResult {
    std::string name;
    std::optional<double> rating;
    std::optional<std::int32_t> review_count;
    std::optional<std::string> place_id;
    std::optional<std::string> place_url;
    std::optional<std::string> domain;
    std::optional<std::string> address;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> category;
    // Doubles are compared exactly, without a tolerance. Two absent values are equal, and an
    // absent rating differs from a rating of 0.
    friend bool operator==(const TopResult&, const TopResult&) = default;
};

struct ScanResult {
    std::string id;
    std::string scan_id;
    double latitude = 0;
    double longitude = 0;
    // An absent rank is written as null and stays distinct from any number. The found flag is
    // stored separately; nothing here derives one from the other.
    std::optional<std::int32_t> rank;
    bool found = false;
    std::vector<TopResult> top_results;
    std::optional<std::string> error;
    std::string scanned_at;
    bool is_center = false;
    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

std::string serialize_scan(const Scan& s);
std::string serialize_scan_result(const ScanResult& r);
std::string serialize_top_results(const std::vector<TopResult>& list);
// Without a scan the text is the JSON word null, not an empty string.
std::string scan_to_json(const std::optional<Scan>& s);
std::string scans_to_json(const std::vector<Scan>& s);
std::string scan_results_to_json(const std::vector<ScanResult>& r);

// A stored business list: an array of names or business objects. Anything
// unreadable gives the empty list (never an error).
std::vector<TopResult> parse_top_results(std::string_view text);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::Scan> {
    using T = models::Scan;
    static constexpr std::string_view name = "Scan";
    // The order of the entries is the order of the keys in the written text, so moving one changes
    // the output.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("project_id", &T::project_id), field("keyword", &T::keyword),
        field("status", &T::status), field("total_points", &T::total_points),
        field("completed_points", &T::completed_points),
        field("grid_spacing_meters", &T::grid_spacing_meters), field("started_at", &T::started_at),
        field("completed_at", &T::completed_at), field("failure_reason", &T::failure_reason));
};
template <>
struct RecordInfo<models::TopResult> {
    using T = models::TopResult;
    static constexpr std::string_view name = "TopResult";
    // These keys must stay equal to the ones read_business compares. As it skips keys it does not
    // know, an optional key renamed only here would still be written but come back absent through
    // the tree reader.
    static constexpr auto fields = std::make_tuple(
        field("name", &T::name), field("rating", &T::rating), field("review_count", &T::review_count),
        field("place_id", &T::place_id), field("place_url", &T::place_url), field("domain", &T::domain),
        field("address", &T::address), field("latitude", &T::latitude), field("longitude", &T::longitude),
        field("category", &T::category));
};
template <>
struct RecordInfo<models::ScanResult> {
    using T = models::ScanResult;
    static constexpr std::string_view name = "ScanResult";
    // The elements of top_results have a RecordInfo of their own, so each is written as a full
    // object with its own keys, never as a bare name.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("scan_id", &T::scan_id), field("latitude", &T::latitude),
        field("longitude", &T::longitude), field("rank", &T::rank), field("found", &T::found),
        field("top_results", &T::top_results), field("error", &T::error), field("scanned_at", &T::scanned_at),
        field("is_center", &T::is_center));
};
}  // namespace korvessa::json
