/*
 * Writes facts and image names supplied by an agent into a report's sections, and tells which
 * fields and blockers are still open. A data write passes the note check, the patch parser and the
 * section merge on a working copy, which replaces the caller's sections only at the end. Image
 * placement changes the caller's sections directly once its checks have passed, and retraction
 * reverses it. Both kinds of write keep the stored value, the AgentSupplied record and the
 * resolved_by mark on blockers in step, because later decisions about coverage rest on those
 * records.
 */
#include "reports/agent/agent_data.hpp"

#include <algorithm>

#include "models/report_text.hpp"
#include "reports/agent/text_rules.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

// Counted in code points after trimming, so spaces around a short note do not help it reach the
// minimum.
constexpr std::size_t kMethodMin = 10;
constexpr std::size_t kMethodMax = 300;

struct GuideField {
    std::string_view name;
    std::string_view type;
    std::string_view description;
};

// Field names must equal the keys of the section's JSON form, because writable_data_guide looks
// them up there; a name with no such key would be reported as open for good.
struct GuideSection {
    WritableSection section;
    std::vector<GuideField> fields;
    std::string_view hint;
};

// Built once, on the first call, and shared afterwards. The views in it point at string literals,
// so they stay valid for the whole run.
const std::vector<GuideSection>& guide_table() {
    static const std::vector<GuideSection> table = {
        {WritableSection::google_profile,
         {{"claimed", "bool", "the profile is claimed by its owner"},
          {"categories", "string[]", "every category on the listing; [] = none"},
          {"primary_category", "string", "the primary category"},
          {"hours", "[day, hours][]", "opening hours, e.g. [[\"Mon\",\"8am-5pm\"]]; [] = no hours set"},
          {"description", "string", "the listing's business description; \"\" = the listing has none"},
          {"phone", "string", "the listed phone number; \"\" = none listed"}},
         "Read these from the Google Maps listing itself."},
        {WritableSection::content_seo,
         {{"title", "string", "the homepage <title>"},
          {"meta_description", "string", "the meta description; \"\" = missing"},
          {"h1_count", "integer", "number of H1 headings on the homepage"},
          {"h1_text", "string", "text of the first H1"},
          {"has_localbusiness_schema", "bool", "LocalBusiness JSON-LD present"},
          {"has_canonical", "bool", "canonical link tag present"},
          {"has_og_title", "bool", "og:title present"},
          {"has_og_image", "bool", "og:image present"},
          {"viewport_ok", "bool", "viewport tag present and allows zoom"},
          {"nap_consistent", "bool", "name, address and phone match the Google profile"},
          {"word_count", "integer", "visible words of text on the homepage"}},
         "Read these from the homepage HTML (view source or a fetch), not from a cached summary."},
        {WritableSection::conversion_tracking,
         {{"has_click_to_call", "bool", "a tel: tap-to-call link exists"},
          {"has_analytics", "bool", "an analytics tool (GA4, GTM, \u2026) is installed"},
          {"has_pixel", "bool", "an ad or retargeting pixel is installed"},
          {"has_booking_or_contact", "bool", "a booking button, contact form or quote request exists"}},
         "Inspect the homepage HTML and its scripts."},
        {WritableSection::trust_security,
         {{"https", "bool", "the site loads over HTTPS"},
          {"www_redirects", "bool", "www and apex redirect to one canonical host"},
          {"spf", "bool", "an SPF TXT record is published"},
          {"dmarc", "bool", "a DMARC record is published"}},
         "Load the site, then look up the domain's TXT and _dmarc TXT records."},
        {WritableSection::ai_readiness,
         {{"ai_crawlers_allowed", "bool", "robots.txt allows GPTBot, ClaudeBot, PerplexityBot"},
          {"structured_data", "bool", "any schema.org structured data is present"},
          {"llms_txt", "bool", "/llms.txt exists"}},
         "Fetch /robots.txt and /llms.txt and check the homepage for JSON-LD."},
    };
    return table;
}

json::Value section_value(const ReportSections& s, WritableSection w) {
    switch (w) {
        case WritableSection::google_profile:
            return google_profile_to_value(s.google_profile);
        case WritableSection::content_seo:
            return content_seo_to_value(s.content_seo);
        case WritableSection::conversion_tracking:
            return conversion_tracking_to_value(s.conversion_tracking);
        case WritableSection::trust_security:
            return trust_security_to_value(s.trust_security);
        case WritableSection::ai_readiness:
            return ai_readiness_to_value(s.ai_readiness);
    }
    // Reached only for a value outside the enumeration. The JSON null is not an object, so the
    // guide would then list each field of the section as open.
    return nullptr;
}

// The merge of the section, and its source text for the mark.
struct MergeOutcome {
    // source points into the ReportSections that was merged, so it must be used while that object
    // is alive. It is null only together with an error in written, which is why callers test
    // written first.
    Result<std::vector<std::string>> written;
    std::string* source;
};

// The merge assigns the section in place, so the address of its source text is the same before and
// after, whichever member of the pair is looked at first.
MergeOutcome merge_into(ReportSections& s, WritableSection w, const json::Value& patch) {
    switch (w) {
        case WritableSection::google_profile:
            return {merge_google_profile_patch(s.google_profile, patch), &s.google_profile.source};
        case WritableSection::content_seo:
            return {merge_content_seo_patch(s.content_seo, patch), &s.content_seo.source};
        case WritableSection::conversion_tracking:
            return {merge_conversion_tracking_patch(s.conversion_tracking, patch),
                    &s.conversion_tracking.source};
        case WritableSection::trust_security:
            return {merge_trust_security_patch(s.trust_security, patch), &s.trust_security.source};
        case WritableSection::ai_readiness:
            return {merge_ai_readiness_patch(s.ai_readiness, patch), &s.ai_readiness.source};
    }
    return {Error(std::string(kSectionNotObject)), nullptr};
}

// Keys that say where data came from or hold supporting material, not findings.
// section_field_states leaves them out, so an empty image slot does not appear there as a field
// that was not collected.
constexpr std::string_view kBookkeeping[] = {"source",
                                             "collected_at",
                                             "website_url",
                                             "panel_url",
                                             "robots_url",
                                             "point_ranks",
                                             "review_sample",
                                             "competitor_table",
                                             "competitor_point_ranks",
                                             "grid_asset",
                                             "competitor_grid_asset",
                                             "desktop_screenshot",
                                             "mobile_screenshot"};

// Ties the slot name an agent uses to a file stem and to the section and field keys. Those two
// keys are also what AgentSupplied records hold, so the coverage checks compare against them.
struct AssetSlot {
    std::string_view name;
    std::string_view stem;
    std::string_view section;
    std::string_view field;
};

// A new row also needs a branch in slot_field and a mention in the error text of
// place_agent_asset.
constexpr AssetSlot kSlots[] = {
    {"desktop", "screenshot-desktop", "website_speed", "desktop_screenshot"},
    {"mobile", "screenshot-mobile", "website_speed", "mobile_screenshot"},
    {"grid", "grid", "map_visibility", "grid_asset"},
    {"competitor", "grid-competitor", "map_visibility", "competitor_grid_asset"},
};

const AssetSlot* find_slot(std::string_view name) {
    for (const auto& s : kSlots)
        if (s.name == name) return &s;
    return nullptr;
}

// The last return takes whatever the tests above did not match. A slot row without its own branch
// would therefore read and write the competitor grid.
std::optional<std::string>& slot_field(ReportSections& s, const AssetSlot& slot) {
    if (slot.field == "desktop_screenshot") return s.website_speed.desktop_screenshot;
    if (slot.field == "mobile_screenshot") return s.website_speed.mobile_screenshot;
    if (slot.field == "grid_asset") return s.map_visibility.grid_asset;
    return s.map_visibility.competitor_grid_asset;
}

// An empty string counts as unset, the same as no value.
bool slot_unset(const std::optional<std::string>& slot) { return !slot || slot->empty(); }

}  // namespace

// Returns the error text, or nothing when the note is acceptable. The note is trimmed for the
// check only, so a caller that stores it must trim it again.
std::optional<std::string> check_method_note(std::string_view note) {
    const std::string trimmed = util::trim_unicode(note);
    if (util::count_code_points(trimmed) < kMethodMin)
        return std::string(
            "method must say how you obtained this (at least 10 characters), e.g. \"Captured the homepage in "
            "Chrome "
            "at 1280x800\"");
    return validate_text_field("method", trimmed, kMethodMax);
}

// Repeated writes build up the text. An unassessed section first becomes the agent prefix plus the
// method; a second write finds other text there and appends the suffix; a third finds the suffix
// and changes nothing. The method of a later write is thus kept only in its AgentSupplied record.
void mark_source_agent_supplied(std::string& source, std::string_view trimmed_method) {
    if (source.empty() || source == kSourceNotAssessed) {
        source = std::string(kSourceAgentPrefix) + std::string(trimmed_method);
        return;
    }
    if (source.find("agent-supplied fields") != std::string::npos) return;
    source += kSourceAgentSuffix;
}

Result<std::vector<std::string>> apply_agent_data(ReportSections& sections, std::string_view section_name,
                                                  const json::Value& payload, std::string_view method,
                                                  std::string_view supplied_at) {
    const auto section = parse_data_section(section_name);
    if (!section)
        return Error("section '" + std::string(section_name) +
                     "' is not writable. Writable: " + writable_section_list());
    // The note is judged before the payload, so an agent that gets both wrong hears about the note
    // first.
    if (auto e = check_method_note(method)) return Error(*e);
    const std::string trimmed_method = util::trim_unicode(method);
    if (!payload.is_object()) return Error(std::string("payload must be a JSON object of field: value"));
    auto patch = parse_section_patch(*section, payload);
    if (!patch) return patch.error();
    // The parser has removed null values by now, so a payload of just {"phone": null} ends here.
    if (patch->empty()) return Error(std::string("payload has no non-null fields to write"));

    // Work happens on a copy so that a refusal by the merge leaves the caller's sections as they
    // were.
    ReportSections copy = sections;
    auto merged = merge_into(copy, *section, *patch);
    if (!merged.written) return merged.written.error();
    // Each supplied value equalled the stored one. Returning here avoids a source mark, a resolved
    // blocker and a record for a write that added nothing.
    if (merged.written->empty()) return merged.written;

    const std::string key(writable_section_key(*section));
    mark_source_agent_supplied(*merged.source, trimmed_method);
    // One successful write resolves each blocker of the section, even if other fields of it are
    // still null.
    for (auto& b : copy.blockers)
        if (b.section == key) b.resolved_by = "agent";
    // The list of names is copied, not moved, because it is also the return value.
    copy.agent_supplied.push_back(
        AgentSupplied{key, *merged.written, trimmed_method, std::string(supplied_at)});
    // merged.source points into copy, so the source mark has to be made before this move.
    sections = std::move(copy);
    return merged.written;
}

// Pairs the fixed table with the current state of the report, so an agent sees both what a field
// means and whether it can still be filled.
json::Value writable_data_guide(const ReportSections& sections) {
    json::Value guide = json::Value::array();
    for (const auto& entry : guide_table()) {
        const json::Value form = section_value(sections, entry.section);
        json::Value fields = json::Value::object();
        json::Value open = json::Value::array();
        for (const auto& f : entry.fields) {
            fields[std::string(f.name)] = std::string(f.type) + ": " + std::string(f.description);
            // The order of the tests matters: contains needs an object, and at needs a key that
            // exists. Only null or missing is open; a description of "" is a finding (the listing
            // has none) and stays closed.
            const bool is_open = !form.is_object() || !form.contains(std::string(f.name)) ||
                                 form.at(std::string(f.name)).is_null();
            if (is_open) open.push_back(std::string(f.name));
        }
        guide.push_back({{"section", std::string(writable_section_key(entry.section))},
                         {"fields", std::move(fields)},
                         {"open_fields", std::move(open)},
                         {"hint", std::string(entry.hint)}});
    }
    return guide;
}

json::Value section_field_states(const json::Value& section) {
    json::Value states = json::Value::object();
    if (!section.is_object()) return states;
    for (auto it = section.begin(); it != section.end(); ++it) {
        if (std::find(std::begin(kBookkeeping), std::end(kBookkeeping), it.key()) != std::end(kBookkeeping))
            continue;
        const auto& v = it.value();
        // The default covers false and 0 as well, since both are measured answers: {"spf": false,
        // "phone": "", "title": null} gives collected, absent and not_collected in that order.
        std::string_view state = "collected";
        if (v.is_null())
            state = "not_collected";
        else if (v.is_string() && util::is_blank_unicode(v.get_ref<const std::string&>()))
            state = "absent";
        else if (v.is_array() && v.empty())
            state = "absent";
        states[it.key()] = std::string(state);
    }
    return states;
}

bool blocker_is_resolved(const CollectionBlocker& blocker, const std::vector<AgentSupplied>& supplied) {
    // A blocker without a slot, or with a name that is not in the table, leaves this null and is
    // judged by its section alone.
    const AssetSlot* slot = blocker.asset_slot ? find_slot(*blocker.asset_slot) : nullptr;
    return std::any_of(supplied.begin(), supplied.end(), [&](const AgentSupplied& e) {
        if (e.section != blocker.section) return false;
        if (!slot) return true;
        return std::find(e.fields.begin(), e.fields.end(), slot->field) != e.fields.end();
    });
}

// Finds blockers whose "agent" mark has lost its support. It returns positions, not pointers,
// because the list is const here and the caller has to change the entries.
std::vector<std::size_t> agent_resolved_blockers(const std::vector<CollectionBlocker>& blockers,
                                                 std::string_view section, std::string_view slot,
                                                 const std::vector<AgentSupplied>& supplied) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < blockers.size(); ++i) {
        const auto& b = blockers[i];
        // Open blockers, and those resolved by something other than the agent, are passed over.
        if (b.section != section || b.resolved_by != std::optional<std::string>("agent")) continue;
        if (b.asset_slot && *b.asset_slot != slot) continue;
        // supplied must already lack the withdrawn record; with it still in the list the blocker
        // would look covered.
        if (!blocker_is_resolved(b, supplied)) out.push_back(i);
    }
    return out;
}

// Records the file name only and writes no image. The checks come before the first change, so an
// error leaves the sections untouched.
Result<std::string> place_agent_asset(ReportSections& sections, std::string_view slot_name,
                                      std::string_view image_type, std::string_view method,
                                      std::string_view supplied_at) {
    if (image_type != "png" && image_type != "jpg")
        return Error("unsupported image type '" + std::string(image_type) + "' (png or jpg)");
    const AssetSlot* slot = find_slot(slot_name);
    if (!slot)
        return Error("unknown asset slot '" + std::string(slot_name) +
                     "'. Slots: desktop, mobile, grid, competitor");
    auto& field = slot_field(sections, *slot);
    // A filled slot is refused whoever filled it; supplying a different image means calling
    // retract_agent_asset first.
    if (!slot_unset(field))
        return Error("the " + std::string(slot->name) +
                     " image was already captured by the app, so it cannot be "
                     "replaced");
    // Slot "competitor" with type "jpg" gives "grid-competitor.jpg".
    std::string file = std::string(slot->stem) + "." + std::string(image_type);
    field = file;
    // A blocker that names no slot concerns the whole section, so an image for either of its slots
    // resolves it.
    for (auto& b : sections.blockers)
        if (b.section == slot->section && (slot_unset(b.asset_slot) || *b.asset_slot == slot->name))
            b.resolved_by = "agent";
    sections.agent_supplied.push_back(AgentSupplied{std::string(slot->section),
                                                    {std::string(slot->field)},
                                                    util::trim_unicode(method),
                                                    std::string(supplied_at)});
    // An Error can be built from a string too, so the tag states that this string is the value.
    return Result<std::string>(boost::system::in_place_value, std::move(file));
}

// Empties the slot without asking who filled it, so call it only for an image that
// place_agent_asset put there. An unknown slot name changes nothing.
void retract_agent_asset(ReportSections& sections, std::string_view slot_name) {
    const AssetSlot* slot = find_slot(slot_name);
    if (!slot) return;
    slot_field(sections, *slot).reset();
    auto& entries = sections.agent_supplied;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const AgentSupplied& e) {
                                     // Matches the exact shape place_agent_asset records: one
                                     // field, the slot's own. Records of the section's other slot
                                     // stay.
                                     return e.section == slot->section && e.fields.size() == 1 &&
                                            e.fields.front() == slot->field;
                                 }),
                  entries.end());
    // Runs after the erase, so coverage is judged by what remains. If desktop and mobile were both
    // supplied and mobile is withdrawn, a blocker for mobile reopens, while one without a slot
    // stays resolved through the desktop record.
    for (auto i : agent_resolved_blockers(sections.blockers, slot->section, slot->name, entries))
        sections.blockers[i].resolved_by.reset();
}

}  // namespace korvessa::reports
