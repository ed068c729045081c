/*
 * Parses an agent's payload into a typed patch for one writable section and merges that patch into
 * the stored section. Parsing checks types and size limits and drops nulls, so the merge receives
 * only values the agent really supplied. The merge then works on the section's JSON form, fills
 * what is null and refuses to change anything else. The switches and small wrappers connect the
 * section chosen at run time to the templates, which are local to the file.
 */
#include "reports/agent/agent_patch.hpp"

#include "models/report_text.hpp"
#include "reports/agent/text_rules.hpp"

#include <utility>
#include <vector>

namespace korvessa::reports {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// Makes section names match loosely: "Google-Profile" and "GOOGLE_PROFILE" both become
// "googleprofile". Only ASCII letters are lowered, and spaces are kept, so "google profile" does
// not match.
std::string squashed(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

using Limit = std::optional<std::string>;

// A field that was not supplied has nothing to check and passes.
Limit check_text(std::string_view name, const std::optional<std::string>& text, std::size_t max) {
    return text ? validate_text_field(name, *text, max) : std::nullopt;
}

// The bound itself is allowed: 100000 passes and 100001 is refused.
Limit check_count(std::string_view name, const std::optional<std::uint32_t>& n) {
    constexpr std::uint32_t kMax = 100000;
    if (n && *n > kMax) return std::string(name) + " must be at most " + std::to_string(kMax);
    return std::nullopt;
}

// Returns the first limit broken, or nothing. List sizes are checked before their entries, so an
// oversized list is refused without walking through it.
Limit limits(const GoogleProfilePatch& p) {
    if (p.categories) {
        if (p.categories->size() > 20) return std::string("categories has more than 20 entries");
        for (const auto& c : *p.categories)
            if (auto e = validate_text_field("categories", c, 120)) return e;
    }
    if (auto e = check_text("primary_category", p.primary_category, 120)) return e;
    if (p.hours) {
        if (p.hours->size() > 7) return std::string("hours has more than 7 days");
        for (const auto& [day, hours] : *p.hours) {
            if (auto e = validate_text_field("hours", day, 120)) return e;
            if (auto e = validate_text_field("hours", hours, 120)) return e;
        }
    }
    if (auto e = check_text("description", p.description, 750)) return e;
    return check_text("phone", p.phone, 120);
}

Limit limits(const ContentSeoPatch& p) {
    if (auto e = check_text("title", p.title, 750)) return e;
    if (auto e = check_text("meta_description", p.meta_description, 750)) return e;
    if (auto e = check_text("h1_text", p.h1_text, 750)) return e;
    if (auto e = check_count("h1_count", p.h1_count)) return e;
    return check_count("word_count", p.word_count);
}

// The guide offers only yes or no fields for these three sections, so there is no length or count
// to bound. The overloads exist because read_patch calls limits for each patch type.
Limit limits(const ConversionPatch&) { return std::nullopt; }
Limit limits(const TrustPatch&) { return std::nullopt; }
Limit limits(const AiPatch&) { return std::nullopt; }

// Going through the typed patch and back to JSON means that the merge sees the fields of Patch,
// not the raw payload.
template <class Patch>
Result<json::Value> read_patch(WritableSection section, const json::Value& payload) {
    auto patch = json::from_value<Patch>(payload);
    if (!patch) {
        const auto keys = json::field_keys<Patch>();
        return Error("invalid " + std::string(writable_section_key(section)) +
                     " payload: " + patch.error().message +
                     ". Writable fields: " + joined(std::vector<std::string>(keys.begin(), keys.end())));
    }
    if (auto e = limits(*patch)) return Error(*e);
    json::Value supplied = models::to_clean_value(*patch);
    // A null left in would be counted by the merge as a written field. erase returns the next
    // position, so the iterator advances by hand only when nothing was removed.
    for (auto it = supplied.begin(); it != supplied.end();) {
        if (it->is_null())
            it = supplied.erase(it);
        else
            ++it;
    }
    return supplied;
}

// Deep equality that also tells number representations apart (1 is not 1.0).
// A worklist of pairs: patch values come from outside.
bool same_value(const json::Value& a, const json::Value& b) {
    std::vector<std::pair<const json::Value*, const json::Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back destroys the entry and later additions may move
        // the storage.
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->type() != y->type()) return false;
        if (x->is_array()) {
            if (x->size() != y->size()) return false;
            for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
        } else if (x->is_object()) {
            // Equal sizes plus each key of x being found in y mean that the key sets are the same,
            // so y needs no pass of its own.
            if (x->size() != y->size()) return false;
            for (auto it = x->begin(); it != x->end(); ++it) {
                auto other = y->find(it.key());
                if (other == y->end()) return false;
                pending.emplace_back(&it.value(), &*other);
            }
        } else if (*x != *y) {
            return false;
        }
    }
    return true;
}

// All or nothing: one refused field rejects the whole patch, including values for fields that are
// still null. The section is assigned only after the merged tree has parsed, so each error path
// leaves it unchanged.
template <class Section>
Result<std::vector<std::string>> merge_section_patch(Section& section, const json::Value& patch) {
    json::Value tree = models::to_clean_value(section);
    if (!tree.is_object() || !patch.is_object()) return Error(std::string(kSectionNotObject));
    std::vector<std::string> refused;
    std::vector<std::string> written;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto stored = tree.find(it.key());
        // Anything but null counts as measured. A stored phone of "" refuses "555-0100", while
        // sending "" again is skipped without being refused or listed as written.
        if (stored != tree.end() && !stored->is_null()) {
            if (!same_value(*stored, it.value())) refused.push_back(it.key());
            continue;
        }
        tree[it.key()] = it.value();
        written.push_back(it.key());
    }
    if (!refused.empty())
        return Error("already measured by the collector, so they cannot be overwritten: " + joined(refused) +
                     ". Only fields that are null (not collected) can be supplied.");
    // Parsing the tree back into the section type catches a value that does not fit before it is
    // stored.
    auto merged = json::from_value<Section>(tree);
    if (!merged) return merged.error();
    section = std::move(*merged);
    return written;
}

}  // namespace

std::string_view writable_section_key(WritableSection section) {
    switch (section) {
        case WritableSection::google_profile:
            return "google_profile";
        case WritableSection::content_seo:
            return "content_seo";
        case WritableSection::conversion_tracking:
            return "conversion_tracking";
        case WritableSection::trust_security:
            return "trust_security";
        case WritableSection::ai_readiness:
            return "ai_readiness";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::string writable_section_list() {
    std::vector<std::string> names;
    for (auto s : kWritableSections) names.emplace_back(writable_section_key(s));
    return joined(names);
}

std::optional<WritableSection> parse_data_section(std::string_view name) {
    const std::string wanted = squashed(name);
    // A name made only of dashes and underscores squashes to nothing and can name no section.
    if (wanted.empty()) return std::nullopt;
    for (auto s : kWritableSections)
        if (squashed(writable_section_key(s)) == wanted) return s;
    return std::nullopt;
}

// The section picks the patch type, and with it the accepted fields and the limits. A new section
// needs a case here and in writable_section_key, plus a merge function of its own.
Result<json::Value> parse_section_patch(WritableSection section, const json::Value& payload) {
    switch (section) {
        case WritableSection::google_profile:
            return read_patch<GoogleProfilePatch>(section, payload);
        case WritableSection::content_seo:
            return read_patch<ContentSeoPatch>(section, payload);
        case WritableSection::conversion_tracking:
            return read_patch<ConversionPatch>(section, payload);
        case WritableSection::trust_security:
            return read_patch<TrustPatch>(section, payload);
        case WritableSection::ai_readiness:
            return read_patch<AiPatch>(section, payload);
    }
    return Error(std::string(kSectionNotObject));
}

// This and the four functions below give other files a plain function per section type, since the
// merge template cannot be reached from outside.
Result<std::vector<std::string>> merge_google_profile_patch(GoogleProfileSection& s,
                                                            const json::Value& patch) {
    return merge_section_patch(s, patch);
}
Result<std::vector<std::string>> merge_content_seo_patch(ContentSeoSection& s, const json::Value& patch) {
    return merge_section_patch(s, patch);
}
Result<std::vector<std::string>> merge_conversion_tracking_patch(ConversionTrackingSection& s,
                                                                 const json::Value& patch) {
    return merge_section_patch(s, patch);
}
Result<std::vector<std::string>> merge_trust_security_patch(TrustSecuritySection& s,
                                                            const json::Value& patch) {
    return merge_section_patch(s, patch);
}
Result<std::vector<std::string>> merge_ai_readiness_patch(AiReadinessSection& s, const json::Value& patch) {
    return merge_section_patch(s, patch);
}

}  // namespace korvessa::reports
