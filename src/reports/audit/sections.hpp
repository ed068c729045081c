#pragma once
// The report sections document: everything collection gathered about one
// business, stored as compact JSON text in `reports.sections_json`.
//
// In every section null (an absent optional) means "not collected"; an empty
// text, an empty list or false means "collected, and there is none". A
// section whose step failed is kept in its not-assessed form, never left out.
//
// Text form: every key of every record in declaration order, null for an
// absent value, compact. Reading is strict (exact keys, duplicates refused,
// no type coercion, unknown keys skipped) and also takes a record as a
// positional array of its fields. Value trees carry the same content with
// object members in ascending key order; reading a section back from such a
// tree follows the same rules (json::from_value).
#include "json/codec.hpp"
#include "models/enums.hpp"
#include "util/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvessa::reports {

// ---------------------------------------------------------------- source texts

inline constexpr std::string_view kSourceNotAssessed = "not_assessed";
inline constexpr std::string_view kSourceScanAndPanel = "scan data + Google Maps panel";
inline constexpr std::string_view kSourceScanPanelUnavailable = "scan data (panel unavailable)";
inline constexpr std::string_view kSourceSpeedBrowser =
    "measured locally in Chrome (mobile viewport, 4x CPU + 150 ms latency throttling; bandwidth unthrottled)";
// Compared byte for byte by scoring and rendering: the figures are partial.
inline constexpr std::string_view kSourceSpeedHttpFallback = "HTTP-level check (site blocked the full browser test)";
inline constexpr std::string_view kSourceAgentPrefix = "supplied by the agent: ";
inline constexpr std::string_view kSourceAgentSuffix = "; plus agent-supplied fields";

// "grid scan for '{keyword}'"
std::string map_visibility_source(std::string_view keyword);
// "scraped {collected_at} from Google Maps panel"
std::string panel_scraped_source(std::string_view collected_at);
// "fetched {collected_at} from {url}"
std::string website_fetched_source(std::string_view collected_at, std::string_view url);

// ---------------------------------------------------------------- records

struct CompetitorRow {
    std::optional<std::string> place_id;
    std::string name;
    std::optional<double> rating;
    std::optional<std::int64_t> review_count;
    std::optional<std::string> category;
    double presence_pct = 0;  // percent of the scan's points listing it
    std::optional<double> avg_rank;
    std::optional<std::uint32_t> top3_count;
    friend bool operator==(const CompetitorRow&, const CompetitorRow&) = default;
};

struct MapVisibilitySection {
    std::optional<std::uint32_t> grid_size;
    std::optional<models::GridShape> grid_shape;
    std::uint32_t found_points = 0;
    std::uint32_t total_points = 0;  // point results stored; the denominator of every share
    std::uint32_t top3_count = 0;
    double top3_pct = 0;  // 0 when total_points is 0; must stay finite
    std::optional<double> avg_rank;
    std::optional<std::int32_t> best_rank;
    std::optional<std::int32_t> worst_rank;
    std::vector<std::optional<std::int32_t>> point_ranks;  // one per point result, null where not found
    std::vector<CompetitorRow> competitor_table;
    // The first competitor row's rank at each point, null where it is not
    // listed; absent in reports collected before it was kept.
    std::optional<std::vector<std::optional<std::int32_t>>> competitor_point_ranks;
    std::optional<std::string> grid_asset;
    std::optional<std::string> competitor_grid_asset;
    std::string collected_at;
    std::string source;
    friend bool operator==(const MapVisibilitySection&, const MapVisibilitySection&) = default;
};

struct ReviewSampleItem {
    std::string reviewer;
    std::optional<double> stars;
    std::string text;
    bool owner_replied = false;
    friend bool operator==(const ReviewSampleItem&, const ReviewSampleItem&) = default;
};

using HoursEntry = std::pair<std::string, std::string>;  // day, that day's hours

struct GoogleProfileSection {
    std::optional<bool> claimed;
    std::optional<double> rating;
    std::optional<std::int64_t> review_count;
    std::optional<std::vector<std::string>> categories;
    std::optional<std::string> primary_category;
    std::optional<std::string> phone;
    std::optional<std::string> address;
    std::optional<std::string> website_url;
    std::optional<std::vector<HoursEntry>> hours;
    std::optional<std::string> description;
    std::vector<ReviewSampleItem> review_sample;
    std::optional<std::string> panel_url;
    std::string collected_at;
    std::string source;
    friend bool operator==(const GoogleProfileSection&, const GoogleProfileSection&) = default;
};

// Speed figures: the JSON object {"local": {...}} or {"psi": {...}}.
struct SpeedMeasurement {
    struct Local {
        std::optional<double> lcp_ms;
        std::optional<double> cls;
        std::optional<double> ttfb_ms;
        std::optional<std::uint64_t> transfer_bytes;
        std::optional<std::uint32_t> request_count;
        friend bool operator==(const Local&, const Local&) = default;
    };
    // A page-speed service's lab figures; read and written back, never produced here.
    struct Psi {
        double lcp_ms = 0;
        double cls = 0;
        double ttfb_ms = 0;
        std::optional<std::uint32_t> performance_score;
        bool field_data_present = false;
        friend bool operator==(const Psi&, const Psi&) = default;
    };
    std::variant<Local, Psi> value;
    friend bool operator==(const SpeedMeasurement&, const SpeedMeasurement&) = default;
};

struct WebsiteSpeedSection {
    std::optional<SpeedMeasurement> measurement;
    std::optional<std::string> desktop_screenshot;
    std::optional<std::string> mobile_screenshot;
    std::optional<std::string> website_url;
    std::string collected_at;
    std::string source;
    friend bool operator==(const WebsiteSpeedSection&, const WebsiteSpeedSection&) = default;
};

struct ContentSeoSection {
    std::optional<std::string> title;
    std::optional<std::string> meta_description;
    std::optional<std::uint32_t> h1_count;
    std::optional<std::string> h1_text;
    std::optional<bool> has_localbusiness_schema;
    std::optional<bool> has_canonical;
    std::optional<bool> has_og_title;
    std::optional<bool> has_og_image;
    std::optional<bool> viewport_ok;
    std::optional<bool> nap_consistent;
    std::optional<std::uint32_t> word_count;
    std::optional<std::string> website_url;
    std::string collected_at;
    std::string source;
    friend bool operator==(const ContentSeoSection&, const ContentSeoSection&) = default;
};

struct ConversionTrackingSection {
    std::optional<bool> has_click_to_call;
    std::optional<bool> has_analytics;
    std::optional<bool> has_pixel;
    std::optional<bool> has_booking_or_contact;
    std::optional<std::string> website_url;
    std::string collected_at;
    std::string source;
    friend bool operator==(const ConversionTrackingSection&, const ConversionTrackingSection&) = default;
};

struct TrustSecuritySection {
    std::optional<bool> https;
    std::optional<bool> www_redirects;
    std::optional<bool> spf;
    std::optional<bool> dmarc;
    std::optional<std::string> website_url;
    std::string collected_at;
    std::string source;
    friend bool operator==(const TrustSecuritySection&, const TrustSecuritySection&) = default;
};

struct AiReadinessSection {
    std::optional<bool> ai_crawlers_allowed;
    std::optional<bool> structured_data;
    std::optional<bool> llms_txt;
    std::optional<std::string> robots_url;
    std::string collected_at;
    std::string source;
    friend bool operator==(const AiReadinessSection&, const AiReadinessSection&) = default;
};

// Why collection could not fill part of a section.
struct CollectionBlocker {
    std::string section;
    std::string reason;
    std::string detail;
    std::optional<std::string> asset_slot;   // "grid", "competitor", "desktop", "mobile"
    std::optional<std::string> resolved_by;  // "agent" once agent data covers it
    friend bool operator==(const CollectionBlocker&, const CollectionBlocker&) = default;
};

// One write by an agent, in the order of the writes.
struct AgentSupplied {
    std::string section;
    std::vector<std::string> fields;
    std::string method;
    std::string supplied_at;
    friend bool operator==(const AgentSupplied&, const AgentSupplied&) = default;
};

// How the business's grid image was rendered.
struct GridCaptureMeta {
    std::string theme;
    std::string zoom;  // text, not a number
    friend bool operator==(const GridCaptureMeta&, const GridCaptureMeta&) = default;
};

struct ReportSections {
    MapVisibilitySection map_visibility;
    GoogleProfileSection google_profile;
    WebsiteSpeedSection website_speed;
    ContentSeoSection content_seo;
    ConversionTrackingSection conversion_tracking;
    TrustSecuritySection trust_security;
    AiReadinessSection ai_readiness;
    std::vector<CollectionBlocker> blockers;
    std::vector<AgentSupplied> agent_supplied;
    std::optional<GridCaptureMeta> grid_capture;
    friend bool operator==(const ReportSections&, const ReportSections&) = default;
};

// ---------------------------------------------------------------- forms

// The stored document. Texts that are not valid UTF-8 are cleaned (U+FFFD),
// so writing does not fail; callers still handle the error result.
Result<std::string> serialize_report_data(const ReportSections& sections);
// Reads a stored document; the first problem rejects it whole, with the
// reader's message and " at line {} column {}".
Result<ReportSections> parse_report_sections(std::string_view text);

json::Value sections_to_value(const ReportSections& sections);
json::Value map_visibility_to_value(const MapVisibilitySection& section);
json::Value google_profile_to_value(const GoogleProfileSection& section);
json::Value website_speed_to_value(const WebsiteSpeedSection& section);
json::Value content_seo_to_value(const ContentSeoSection& section);
json::Value conversion_tracking_to_value(const ConversionTrackingSection& section);
json::Value trust_security_to_value(const TrustSecuritySection& section);
json::Value ai_readiness_to_value(const AiReadinessSection& section);
json::Value blocker_to_value(const std::vector<CollectionBlocker>& blockers);
json::Value agent_supplied_to_value(const std::vector<AgentSupplied>& entries);
json::Value agent_supplied_to_value(const AgentSupplied& entry);

// Reads one record back from its value tree (after an agent merge).
template <class Section>
Result<Section> section_from_value(const json::Value& v) {
    return json::from_value<Section>(v);
}

// ---------------------------------------------------------------- not assessed

// Every measured field null, lists empty, `source` "not_assessed".
GoogleProfileSection google_profile_not_assessed(std::string_view collected_at);
WebsiteSpeedSection website_speed_not_assessed(std::string_view collected_at);
ContentSeoSection content_seo_not_assessed(std::string_view collected_at);
AiReadinessSection ai_readiness_not_assessed(std::string_view collected_at);
// ConversionTrackingSection and TrustSecuritySection share their shape.
template <class FlagSection>
    requires std::is_same_v<FlagSection, ConversionTrackingSection> ||
             std::is_same_v<FlagSection, TrustSecuritySection>
FlagSection flag_section_not_assessed(std::string_view collected_at) {
    FlagSection s{};
    s.collected_at = std::string(collected_at);
    s.source = std::string(kSourceNotAssessed);
    return s;
}

}  // namespace korvessa::reports

namespace korvessa::json {

template <>
struct RecordInfo<reports::CompetitorRow> {
    using T = reports::CompetitorRow;
    static constexpr std::string_view name = "CompetitorRow";
    static constexpr auto fields = std::make_tuple(
        field("place_id", &T::place_id), field("name", &T::name), field("rating", &T::rating),
        field("review_count", &T::review_count), field("category", &T::category),
        field("presence_pct", &T::presence_pct), field("avg_rank", &T::avg_rank), field("top3_count", &T::top3_count));
};
template <>
struct RecordInfo<reports::MapVisibilitySection> {
    using T = reports::MapVisibilitySection;
    static constexpr std::string_view name = "MapVisibilitySection";
    static constexpr auto fields = std::make_tuple(
        field("grid_size", &T::grid_size), field("grid_shape", &T::grid_shape),
        field("found_points", &T::found_points), field("total_points", &T::total_points),
        field("top3_count", &T::top3_count), field("top3_pct", &T::top3_pct), field("avg_rank", &T::avg_rank),
        field("best_rank", &T::best_rank), field("worst_rank", &T::worst_rank),
        field("point_ranks", &T::point_ranks), field("competitor_table", &T::competitor_table),
        field("competitor_point_ranks", &T::competitor_point_ranks), field("grid_asset", &T::grid_asset),
        field("competitor_grid_asset", &T::competitor_grid_asset), field("collected_at", &T::collected_at),
        field("source", &T::source));
};
template <>
struct RecordInfo<reports::ReviewSampleItem> {
    using T = reports::ReviewSampleItem;
    static constexpr std::string_view name = "ReviewSampleItem";
    static constexpr auto fields = std::make_tuple(field("reviewer", &T::reviewer), field("stars", &T::stars),
                                                   field("text", &T::text), field("owner_replied", &T::owner_replied));
};
template <>
struct RecordInfo<reports::GoogleProfileSection> {
    using T = reports::GoogleProfileSection;
    static constexpr std::string_view name = "GoogleProfileSection";
    static constexpr auto fields = std::make_tuple(
        field("claimed", &T::claimed), field("rating", &T::rating), field("review_count", &T::review_count),
        field("categories", &T::categories), field("primary_category", &T::primary_category),
        field("phone", &T::phone), field("address", &T::address), field("website_url", &T::website_url),
        field("hours", &T::hours), field("description", &T::description), field("review_sample", &T::review_sample),
        field("panel_url", &T::panel_url), field("collected_at", &T::collected_at), field("source", &T::source));
};
template <>
struct RecordInfo<reports::SpeedMeasurement::Local> {
    using T = reports::SpeedMeasurement::Local;
    static constexpr std::string_view name = "Local";
    static constexpr std::string_view expecting = "struct variant SpeedMeasurement::Local";
    static constexpr auto fields =
        std::make_tuple(field("lcp_ms", &T::lcp_ms), field("cls", &T::cls), field("ttfb_ms", &T::ttfb_ms),
                        field("transfer_bytes", &T::transfer_bytes), field("request_count", &T::request_count));
};
template <>
struct RecordInfo<reports::SpeedMeasurement::Psi> {
    using T = reports::SpeedMeasurement::Psi;
    static constexpr std::string_view name = "Psi";
    static constexpr std::string_view expecting = "struct variant SpeedMeasurement::Psi";
    static constexpr auto fields = std::make_tuple(
        field("lcp_ms", &T::lcp_ms), field("cls", &T::cls), field("ttfb_ms", &T::ttfb_ms),
        field("performance_score", &T::performance_score), field("field_data_present", &T::field_data_present));
};

// {"local": {...}} or {"psi": {...}}; a bare variant name is refused.
template <>
struct Codec<reports::SpeedMeasurement> {
    static void write(Writer& w, const reports::SpeedMeasurement& m);
    static Result<void> read(const Node& n, reports::SpeedMeasurement& out, const ReadContext& ctx);
};

template <>
struct RecordInfo<reports::WebsiteSpeedSection> {
    using T = reports::WebsiteSpeedSection;
    static constexpr std::string_view name = "WebsiteSpeedSection";
    static constexpr auto fields = std::make_tuple(
        field("measurement", &T::measurement), field("desktop_screenshot", &T::desktop_screenshot),
        field("mobile_screenshot", &T::mobile_screenshot), field("website_url", &T::website_url),
        field("collected_at", &T::collected_at), field("source", &T::source));
};
template <>
struct RecordInfo<reports::ContentSeoSection> {
    using T = reports::ContentSeoSection;
    static constexpr std::string_view name = "ContentSeoSection";
    static constexpr auto fields = std::make_tuple(
        field("title", &T::title), field("meta_description", &T::meta_description), field("h1_count", &T::h1_count),
        field("h1_text", &T::h1_text), field("has_localbusiness_schema", &T::has_localbusiness_schema),
        field("has_canonical", &T::has_canonical), field("has_og_title", &T::has_og_title),
        field("has_og_image", &T::has_og_image), field("viewport_ok", &T::viewport_ok),
        field("nap_consistent", &T::nap_consistent), field("word_count", &T::word_count),
        field("website_url", &T::website_url), field("collected_at", &T::collected_at), field("source", &T::source));
};
template <>
struct RecordInfo<reports::ConversionTrackingSection> {
    using T = reports::ConversionTrackingSection;
    static constexpr std::string_view name = "ConversionTrackingSection";
    static constexpr auto fields = std::make_tuple(
        field("has_click_to_call", &T::has_click_to_call), field("has_analytics", &T::has_analytics),
        field("has_pixel", &T::has_pixel), field("has_booking_or_contact", &T::has_booking_or_contact),
        field("website_url", &T::website_url), field("collected_at", &T::collected_at), field("source", &T::source));
};
template <>
struct RecordInfo<reports::TrustSecuritySection> {
    using T = reports::TrustSecuritySection;
    static constexpr std::string_view name = "TrustSecuritySection";
    static constexpr auto fields = std::make_tuple(
        field("https", &T::https), field("www_redirects", &T::www_redirects), field("spf", &T::spf),
        field("dmarc", &T::dmarc), field("website_url", &T::website_url), field("collected_at", &T::collected_at),
        field("source", &T::source));
};
template <>
struct RecordInfo<reports::AiReadinessSection> {
    using T = reports::AiReadinessSection;
    static constexpr std::string_view name = "AiReadinessSection";
    static constexpr auto fields = std::make_tuple(
        field("ai_crawlers_allowed", &T::ai_crawlers_allowed), field("structured_data", &T::structured_data),
        field("llms_txt", &T::llms_txt), field("robots_url", &T::robots_url), field("collected_at", &T::collected_at),
        field("source", &T::source));
};
template <>
struct RecordInfo<reports::CollectionBlocker> {
    using T = reports::CollectionBlocker;
    static constexpr std::string_view name = "CollectionBlocker";
    static constexpr auto fields =
        std::make_tuple(field("section", &T::section), field("reason", &T::reason), field("detail", &T::detail),
                        field("asset_slot", &T::asset_slot), field("resolved_by", &T::resolved_by));
};
template <>
struct RecordInfo<reports::AgentSupplied> {
    using T = reports::AgentSupplied;
    static constexpr std::string_view name = "AgentSupplied";
    static constexpr auto fields = std::make_tuple(field("section", &T::section), field("fields", &T::fields),
                                                   field("method", &T::method), field("supplied_at", &T::supplied_at));
};
template <>
struct RecordInfo<reports::GridCaptureMeta> {
    using T = reports::GridCaptureMeta;
    static constexpr std::string_view name = "GridCaptureMeta";
    static constexpr auto fields = std::make_tuple(field("theme", &T::theme), field("zoom", &T::zoom));
};
template <>
struct RecordInfo<reports::ReportSections> {
    using T = reports::ReportSections;
    static constexpr std::string_view name = "ReportSections";
    // The three list and metadata members may be missing (also from the end of the array form).
    static constexpr auto fields = std::make_tuple(
        field("map_visibility", &T::map_visibility), field("google_profile", &T::google_profile),
        field("website_speed", &T::website_speed), field("content_seo", &T::content_seo),
        field("conversion_tracking", &T::conversion_tracking), field("trust_security", &T::trust_security),
        field("ai_readiness", &T::ai_readiness), field_or_default("blockers", &T::blockers),
        field_or_default("agent_supplied", &T::agent_supplied), field_or_default("grid_capture", &T::grid_capture));
};

}  // namespace korvessa::json
