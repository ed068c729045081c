/*
 * Converts the report sections to JSON text and value trees, reads the text back, and builds the
 * source texts and the not-assessed forms. Most conversions hand over to shared templates driven
 * by the field tables in the header. Speed figures have their own codec because they are a
 * variant, stored as an object whose single key names the alternative held.
 */
#include "reports/audit/sections.hpp"

#include "models/report_text.hpp"

namespace korvessa::json {

using reports::SpeedMeasurement;

void Codec<SpeedMeasurement>::write(Writer& w, const SpeedMeasurement& m) {
    w.begin_object();
    if (const auto* local = std::get_if<SpeedMeasurement::Local>(&m.value)) {
        w.key("local");
        Codec<SpeedMeasurement::Local>::write(w, *local);
    } else {
        w.key("psi");
        // With two alternatives, a value that is not Local must be Psi.
        Codec<SpeedMeasurement::Psi>::write(w, std::get<SpeedMeasurement::Psi>(m.value));
    }
    w.end_object();
}

// Checks the node's shape first, then lets the key choose which record to read. `out` is assigned
// only after the inner record was read in full, so a failed read leaves it as it was.
Result<void> Codec<SpeedMeasurement>::read(const Node& n, SpeedMeasurement& out, const ReadContext& ctx) {
    static constexpr std::string_view kVariants[] = {"local", "psi"};
    auto unknown = [&](const std::string& name, Position at) {
        return error_at("unknown variant `" + name + "`, expected " + one_of(kVariants, 2), at, ctx);
    };
    // A bare string gets its own errors: "local" is a known name lacking its figures, while
    // "mobile" is reported as an unknown variant.
    if (n.kind == Node::Kind::String) {
        if (n.s == "local" || n.s == "psi")
            return error_at("invalid type: unit variant, expected struct variant", n.end, ctx);
        return unknown(n.s, n.end);
    }
    if (n.kind != Node::Kind::Object) return invalid_type(n, "enum SpeedMeasurement", ctx);
    // Both {} and an object holding "local" and "psi" together stop here; so does one known key
    // beside an unknown one, although records skip unknown keys.
    if (n.members.size() != 1) return error_at("invalid value: map, expected map with a single key", n.end, ctx);
    const auto& m = n.members.front();
    if (m.key == "local") {
        SpeedMeasurement::Local local;
        if (auto r = Codec<SpeedMeasurement::Local>::read(m.value, local, ctx); !r) return r;
        out.value = std::move(local);
        return {};
    }
    if (m.key == "psi") {
        SpeedMeasurement::Psi psi;
        if (auto r = Codec<SpeedMeasurement::Psi>::read(m.value, psi, ctx); !r) return r;
        out.value = std::move(psi);
        return {};
    }
    // Reports the position of the key rather than of the value, since the name is what was not
    // recognised.
    return unknown(m.key, m.key_end);
}

}  // namespace korvessa::json

namespace korvessa::reports {

// The keyword goes in as given, without escaping: "plumber" gives "grid scan for 'plumber'".
std::string map_visibility_source(std::string_view keyword) {
    return "grid scan for '" + std::string(keyword) + "'";
}

std::string panel_scraped_source(std::string_view collected_at) {
    return "scraped " + std::string(collected_at) + " from Google Maps panel";
}

std::string website_fetched_source(std::string_view collected_at, std::string_view url) {
    return "fetched " + std::string(collected_at) + " from " + std::string(url);
}

Result<std::string> serialize_report_data(const ReportSections& sections) {
    // Builds the string directly in the value side of the result.
    return Result<std::string>(boost::system::in_place_value, models::to_clean_json(sections));
}

Result<ReportSections> parse_report_sections(std::string_view text) {
    return json::from_text<ReportSections>(text);
}

// These wrappers give callers a plain function per section type, so the header need not include
// models/report_text.hpp.
json::Value sections_to_value(const ReportSections& s) { return models::to_clean_value(s); }
json::Value map_visibility_to_value(const MapVisibilitySection& s) { return models::to_clean_value(s); }
json::Value google_profile_to_value(const GoogleProfileSection& s) { return models::to_clean_value(s); }
json::Value website_speed_to_value(const WebsiteSpeedSection& s) { return models::to_clean_value(s); }
json::Value content_seo_to_value(const ContentSeoSection& s) { return models::to_clean_value(s); }
json::Value conversion_tracking_to_value(const ConversionTrackingSection& s) { return models::to_clean_value(s); }
json::Value trust_security_to_value(const TrustSecuritySection& s) { return models::to_clean_value(s); }
json::Value ai_readiness_to_value(const AiReadinessSection& s) { return models::to_clean_value(s); }
json::Value blocker_to_value(const std::vector<CollectionBlocker>& b) { return models::to_clean_value(b); }
json::Value agent_supplied_to_value(const std::vector<AgentSupplied>& e) { return models::to_clean_value(e); }
// Gives the entry's own value, where the overload above gives a list even for a single entry.
json::Value agent_supplied_to_value(const AgentSupplied& e) { return models::to_clean_value(e); }

namespace {
template <class Section>
Section not_assessed(std::string_view collected_at) {
    // Value initialisation leaves optionals absent and lists empty. An empty `review_sample` looks
    // the same as one collected with no reviews, so `source` is what tells the two apart.
    Section s{};
    s.collected_at = std::string(collected_at);
    s.source = std::string(kSourceNotAssessed);
    return s;
}
}  // namespace

GoogleProfileSection google_profile_not_assessed(std::string_view collected_at) {
    return not_assessed<GoogleProfileSection>(collected_at);
}
WebsiteSpeedSection website_speed_not_assessed(std::string_view collected_at) {
    // `measurement` stays absent here, which is written as null and not as a "local" object full
    // of nulls.
    return not_assessed<WebsiteSpeedSection>(collected_at);
}
ContentSeoSection content_seo_not_assessed(std::string_view collected_at) {
    return not_assessed<ContentSeoSection>(collected_at);
}
AiReadinessSection ai_readiness_not_assessed(std::string_view collected_at) {
    return not_assessed<AiReadinessSection>(collected_at);
}

}  // namespace korvessa::reports
