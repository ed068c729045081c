#pragma once
// The sections an agent may write, the patch an agent's payload becomes for
// one of them, and the merge that fills only what collection left null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "reports/agent/extras_values.hpp"
#include "reports/audit/sections.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

// In this order wherever they are listed to an agent.
enum class WritableSection { google_profile, content_seo, conversion_tracking, trust_security, ai_readiness };
inline constexpr std::array kWritableSections = {
    WritableSection::google_profile, WritableSection::content_seo, WritableSection::conversion_tracking,
    WritableSection::trust_security, WritableSection::ai_readiness};

// The section's key in the sections document ("content_seo").
std::string_view writable_section_key(WritableSection section);
// "google_profile, content_seo, conversion_tracking, trust_security, ai_readiness"
std::string writable_section_list();

// Lenient: "-" and "_" removed and ASCII letters lower-cased on both sides,
// so "Content-SEO" and "contentSeo" name content_seo. Nothing for any other name.
std::optional<WritableSection> parse_data_section(std::string_view name);

// ---------------------------------------------------------------- patches

// Every field absent means not supplied. GoogleProfilePatch is in extras_values.hpp.
struct ContentSeoPatch {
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
};
struct ConversionPatch {
    std::optional<bool> has_click_to_call;
    std::optional<bool> has_analytics;
    std::optional<bool> has_pixel;
    std::optional<bool> has_booking_or_contact;
};
struct TrustPatch {
    std::optional<bool> https;
    std::optional<bool> www_redirects;
    std::optional<bool> spf;
    std::optional<bool> dmarc;
};
struct AiPatch {
    std::optional<bool> ai_crawlers_allowed;
    std::optional<bool> structured_data;
    std::optional<bool> llms_txt;
};

// Reads an agent's payload (a JSON object) strictly: unknown keys refused,
// null is "not supplied", no type coercion; then the field limits. Gives the
// supplied fields as a JSON object (empty when nothing was supplied), or one
// message: "invalid {section} payload: {reason}. Writable fields: {...}", or
// a limit's own message.
Result<json::Value> parse_section_patch(WritableSection section, const json::Value& payload);

// ---------------------------------------------------------------- merge

inline constexpr std::string_view kSectionNotObject = "section is not an object";

// Fills the section's null fields from the patch (members in ascending key
// order). A member over a non-null, different value refuses the whole patch
// ("already measured by the collector, so they cannot be overwritten: {}. Only
// fields that are null (not collected) can be supplied."); one equal to the
// stored value is passed over. Gives the names written (ascending); the
// section is unchanged on any error.
Result<std::vector<std::string>> merge_google_profile_patch(GoogleProfileSection& section,
                                                            const json::Value& patch);
Result<std::vector<std::string>> merge_content_seo_patch(ContentSeoSection& section,
                                                         const json::Value& patch);
Result<std::vector<std::string>> merge_conversion_tracking_patch(ConversionTrackingSection& section,
                                                                 const json::Value& patch);
Result<std::vector<std::string>> merge_trust_security_patch(TrustSecuritySection& section,
                                                            const json::Value& patch);
Result<std::vector<std::string>> merge_ai_readiness_patch(AiReadinessSection& section,
                                                          const json::Value& patch);

}  // namespace korvessa::reports

namespace korvessa::json {
template <>
struct RecordInfo<reports::ContentSeoPatch> {
    using T = reports::ContentSeoPatch;
    static constexpr std::string_view name = "ContentSeoPatch";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("meta_description", &T::meta_description),
                        field("h1_count", &T::h1_count), field("h1_text", &T::h1_text),
                        field("has_localbusiness_schema", &T::has_localbusiness_schema),
                        field("has_canonical", &T::has_canonical), field("has_og_title", &T::has_og_title),
                        field("has_og_image", &T::has_og_image), field("viewport_ok", &T::viewport_ok),
                        field("nap_consistent", &T::nap_consistent), field("word_count", &T::word_count));
};
template <>
struct RecordInfo<reports::ConversionPatch> {
    using T = reports::ConversionPatch;
    static constexpr std::string_view name = "ConversionPatch";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(
        field("has_click_to_call", &T::has_click_to_call), field("has_analytics", &T::has_analytics),
        field("has_pixel", &T::has_pixel), field("has_booking_or_contact", &T::has_booking_or_contact));
};
template <>
struct RecordInfo<reports::TrustPatch> {
    using T = reports::TrustPatch;
    static constexpr std::string_view name = "TrustPatch";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(field("https", &T::https), field("www_redirects", &T::www_redirects),
                        field("spf", &T::spf), field("dmarc", &T::dmarc));
};
template <>
struct RecordInfo<reports::AiPatch> {
    using T = reports::AiPatch;
    static constexpr std::string_view name = "AiPatch";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(field("ai_crawlers_allowed", &T::ai_crawlers_allowed),
                        field("structured_data", &T::structured_data), field("llms_txt", &T::llms_txt));
};
}  // namespace korvessa::json
