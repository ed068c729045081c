// Arbitrary bytes as the stored report documents and an agent's data: the
// sections document, the extras document, and an agent payload for each
// writable section merged into collected sections. Whatever reads must write
// text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/node.hpp"
#include "reports/agent/agent_data.hpp"
#include "reports/agent/extras.hpp"
#include "reports/audit/sections.hpp"

namespace {

using namespace korvessa;
using namespace korvessa::reports;

// Traps rather than asserts, so a broken promise stops the run in builds with NDEBUG too.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Mixes sections left not assessed with a few filled values (a phone, a title, https), so that a
// merge meets both. The dates are fixed, which keeps a run repeatable.
ReportSections collected_sections() {
    ReportSections s;
    s.google_profile = google_profile_not_assessed("2025-01-01T00:00:00Z");
    s.google_profile.phone = "+1 212 555 0100";
    s.content_seo = content_seo_not_assessed("2025-01-01T00:00:00Z");
    s.content_seo.title = "Joe's Pizza";
    s.conversion_tracking = flag_section_not_assessed<ConversionTrackingSection>("2025-01-01T00:00:00Z");
    s.trust_security = flag_section_not_assessed<TrustSecuritySection>("2025-01-01T00:00:00Z");
    s.trust_security.https = true;
    s.ai_readiness = ai_readiness_not_assessed("2025-01-01T00:00:00Z");
    return s;
}

void sections_document(std::string_view text) {
    auto sections = parse_report_sections(text);
    if (!sections) return;
    // The first write is the reference, not the input, which need not be in the form the writer
    // uses.
    auto once = serialize_report_data(*sections);
    if (!once) return;
    auto again = parse_report_sections(*once);
    check(again.has_value());
    auto twice = serialize_report_data(*again);
    check(twice && *twice == *once);
    const json::Value tree = sections_to_value(*sections);
    for (const auto& [key, section] : tree.items()) (void)section_field_states(section);
    (void)writable_data_guide(*sections);
}

void extras_document(std::string_view text) {
    const ReportExtras extras = read_report_extras(text);
    const std::string once = write_report_extras(extras);
    // Reading extras has no failure result, so any bytes reach this round trip.
    check(write_report_extras(read_report_extras(once)) == once);
    (void)validate_extras(extras);
}

void agent_payload(std::string_view text) {
    auto payload = json::parse_value(text);
    if (!payload) return;
    static const ReportSections base = collected_sections();
    // The last name is another spelling of content_seo; either outcome is accepted, as long as the
    // matching check below holds.
    for (const char* section : {"google_profile", "content_seo", "conversion_tracking", "trust_security",
                                "ai_readiness", "Content-SEO"}) {
        // A fresh copy for each name, so one merge can't show up in the next.
        ReportSections s = base;
        auto written = apply_agent_data(s, section, *payload, "Checked the live site by hand", "2025-01-02T00:00:00Z");
        if (!written) {
            check(s == base);  // unchanged on any error
            continue;
        }
        // The merged document still writes and reads.
        auto stored = serialize_report_data(s);
        // Unlike in sections_document, a refused write traps here; && keeps *stored from being
        // read then.
        check(stored && parse_report_sections(*stored).has_value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // All three get the same bytes and give up on their own, so input one reader refuses still
    // reaches the others.
    sections_document(text);
    extras_document(text);
    agent_payload(text);
    return 0;
}
