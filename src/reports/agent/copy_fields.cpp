/*
 * Keeps one static table of nine guide entries and uses it both to tell an agent what to write and
 * to check what it hands in. A name is looked up in the table to get a CopyField, and that value
 * is in turn the index of its row, so the enum and the table must stay in the same order. Writing
 * goes through set_copy_field, which trims, applies the row's cap, then either stores plain text
 * or parses and validates one of the three JSON fields. Nothing here saves the document; the
 * caller's AiOverrides is changed in memory.
 */
#include "reports/agent/copy_fields.hpp"

#include <array>

#include "util/text.hpp"

namespace korvessa::reports {

namespace {

// Joined to the end of the summary, highlights and fix_plan rules, so the three give the same
// instruction on totals. The leading space separates it from the full stop before it.
constexpr std::string_view kTotalPoints =
    " Any X of Y top three or coverage number uses the report total_points as Y, the same spot count shown "
    "on the "
    "maps and in the fine print; never compute Y from the grid shape (a 7 by 7 grid with failed spots is not "
    "49).";

// Row i describes the CopyField whose value is i: fix_plan is enumerator 4 and must be the fifth
// row. A row moved without its enumerator would give a field another field's name, rules and cap.
// The table is built on the first call and lives until the program ends, so references and views
// into it stay valid.
const std::array<CopyFieldGuide, 9>& guide() {
    // The three composed rule texts are static because the table stores only string_views; as
    // plain locals they would be gone after the first call and leave the views dangling. They must
    // also be declared before the table that points at them.
    static const std::string summary_rules = std::string(
                                                 "One or two short sentences, no headings or lists; the "
                                                 "highlights carry the specifics. Name the biggest "
                                                 "measured gap and what it means for the owner. Every number "
                                                 "must come from the report sections or the "
                                                 "score. Never reassure (no 'doing well' or 'you're close') "
                                                 "unless the score is 85 or higher and all "
                                                 "seven areas were measured; when only some areas were "
                                                 "measured, say the score covers those areas. Never "
                                                 "invent figures or comparisons.") +
                                             std::string(kTotalPoints) + " Do not use em dashes.";
    static const std::string highlights_rules = std::string(
                                                    "A JSON array of 3 or 4 strings, each 90 characters or "
                                                    "fewer. Every bullet comes straight from report "
                                                    "data: a measured gap, a number, or a visible problem "
                                                    "from the screenshots. Pick and order them by what "
                                                    "matters most for the report goal when one is set. No "
                                                    "bullet may promise a ranking or revenue figure.") +
                                                std::string(kTotalPoints) + " Do not use em dashes.";
    static const std::string fix_plan_rules = std::string(
                                                  "Rank by impact, biggest first. gap names one real problem "
                                                  "from the report in the owner's words, with "
                                                  "its number when there is one. fix says what would be "
                                                  "done, concretely. effect says what changes for the "
                                                  "business in plain language (more calls, showing up in "
                                                  "more of the map), shaped around the report goal "
                                                  "when one is set, and never a promised ranking or revenue "
                                                  "figure. Only gaps the report measured, never "
                                                  "unassessed areas.") +
                                              std::string(kTotalPoints) + " Do not use em dashes.";
    // The last number in each row caps a new write. For the JSON fields it counts the whole text,
    // brackets, keys and escapes included, so it sits above the sum of the item limits: four
    // highlights of 90 make 360 characters, about 376 with quotes and separators, under 480.
    // Likewise five fixes of 140 + 220 + 220 make 2900 under 3600, and a pitch of 90 + 3 * 110
    // makes 420 under 600. The headline and summary caps, 90 and 260, are tighter than the 120 and
    // 700 of validate_ai_copy, so longer stored copy still passes there.
    static const std::array<CopyFieldGuide, 9> table = {{
        {"headline", "Report headline",
         "A short hook at the top of the report and in the leave behind, printed under the business name.",
         "One short, benefit-led line in sentence case, shaped around the report goal when one is set. Do "
         "not "
         "include the business name; it is already printed above the headline. Every claim must be "
         "verifiable in "
         "the report sections; no invented numbers, rankings or quotes. Do not use em dashes.",
         90},
        {"summary", "Executive summary", "The opening lines of the report, written for the business owner.",
         summary_rules, 260},
        {"highlights", "Highlights",
         "Three or four short bullets pulled from the report data, shown as the highlights list in the "
         "leave-behind "
         "export (the full report does not render them). Submit as a JSON array text: [\"...\", \"...\"]. "
         "Each "
         "bullet max 90 chars.",
         highlights_rules, 480},
        {"design_critique", "Design critique",
         "A short review of the business website based on the desktop and mobile screenshots captured for "
         "the "
         "report.",
         "Describe only what is visible in the screenshots. Frame every note as an improvement the owner can "
         "make. "
         "If a screenshot is missing, blank, or shows an error or verification page, or report_get's "
         "website_capture is blocked, say the site could not be reviewed in this scan instead of critiquing "
         "it. Do "
         "not invent details. Do not use em dashes.",
         1600},
        {"fix_plan", "What we would fix first",
         "The offer: 3 to 5 ranked fixes rendered as their own section before the close. Submit as a JSON "
         "array "
         "text: [{\"gap\": \"...\", \"fix\": \"...\", \"effect\": \"...\"}]. gap max 140 chars, fix and "
         "effect max "
         "220 each. The first item's fix and effect also print on the leave-behind's front sheet under 'The "
         "first "
         "thing we would fix', whole: within these caps nothing is shortened.",
         fix_plan_rules, 3600},
        {"close_pitch", "Close pitch",
         "The closing ask of the report: one call to action plus exactly three ordered next steps for the "
         "owner, "
         "rendered on the closing page of the leave-behind export (the full report does not render it). "
         "Submit as "
         "a JSON object text: {\"cta\": \"...\", \"steps\": [\"...\", \"...\", \"...\"]}. cta max 90 chars, "
         "each "
         "step max 110.",
         "Warm and action-oriented, tied to the report goal and to what the operator sells. cta is one short "
         "sentence inviting the owner to act. steps are exactly three concrete actions in order, each "
         "something the "
         "owner can do. No unverifiable claims, no promised rankings or revenue figures, no placeholders "
         "like "
         "[Name]. Do not use em dashes.",
         600},
        {"outreach_email", "Outreach email",
         "A short cold email to the business owner offering the report, for the operator to send from their "
         "own "
         "address. Internal: never rendered into the exported report.",
         "Keep it under 120 words. Open with one specific observation from the report, then offer the full "
         "report "
         "as the next step. Plain text with no subject line and no placeholders like [Name]. Every number "
         "must "
         "appear in the report. Do not use em dashes.",
         1600},
        {"outreach_dm", "Outreach direct message",
         "A two to four sentence direct message version of the outreach, for social platforms. Internal: "
         "never "
         "rendered into the exported report.",
         "Two to four sentences, under 60 words. One concrete hook from the report and one clear next step. "
         "No "
         "emojis, no hashtags, no links. Every number must appear in the report. Do not use em dashes.",
         1600},
        {"outreach_walk_in", "Outreach walk in script",
         "Talking points for an in person visit to the business: what to say first, which finding to show, "
         "and how "
         "to ask for a follow up. Internal: never rendered into the exported report.",
         "Short lines a person can say out loud, under 100 spoken words. Start warm, name one real finding "
         "from "
         "the report, then ask for a short follow up. Every number must appear in the report. Do not use em "
         "dashes.",
         1600},
    }};
    return table;
}

// Gives the address of the member that holds a plain text field, or null for highlights, fix_plan
// and close_pitch, which tells set_copy_field that the text is JSON to be parsed. The pointer
// refers into ai and is valid only as long as ai is. A new plain field needs a case here, since
// without one it would fall through to the JSON switch.
std::optional<std::string>* plain_slot(CopyField field, AiOverrides& ai) {
    switch (field) {
        case CopyField::headline:
            return &ai.headline;
        case CopyField::summary:
            return &ai.summary;
        case CopyField::design_critique:
            return &ai.design_critique;
        case CopyField::outreach_email:
            return &ai.outreach_email;
        case CopyField::outreach_dm:
            return &ai.outreach_dm;
        case CopyField::outreach_walk_in:
            return &ai.outreach_walk_in;
        default:
            return nullptr;
    }
}

// Tests presence only, not content. The switch lists each enumerator and has no default, so a
// compiler that warns about unhandled enumerators can point here when a field is added.
bool holds(CopyField field, const AiOverrides& ai) {
    switch (field) {
        case CopyField::headline:
            return ai.headline.has_value();
        case CopyField::summary:
            return ai.summary.has_value();
        case CopyField::highlights:
            return ai.highlights.has_value();
        case CopyField::design_critique:
            return ai.design_critique.has_value();
        case CopyField::fix_plan:
            return ai.fix_plan.has_value();
        case CopyField::close_pitch:
            return ai.close_pitch.has_value();
        case CopyField::outreach_email:
            return ai.outreach_email.has_value();
        case CopyField::outreach_dm:
            return ai.outreach_dm.has_value();
        case CopyField::outreach_walk_in:
            return ai.outreach_walk_in.has_value();
    }
    // Reached only by a value outside the nine enumerators.
    return false;
}

}  // namespace

// The position of the matching row becomes the enum value: "close_pitch" is found at index 5,
// which is CopyField::close_pitch. The comparison is byte for byte, without trimming or case
// folding.
std::optional<CopyField> parse_copy_field(std::string_view name) {
    const auto& table = guide();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].field == name) return static_cast<CopyField>(i);
    return std::nullopt;
}

// The list of valid names is written out by hand, so a field added to the table or renamed there
// must be changed here as well.
std::string unknown_copy_field_message(std::string_view name) {
    return "Unknown report section '" + std::string(name) +
           "'. Valid: headline, summary, highlights, design_critique, fix_plan, close_pitch, outreach_email, "
           "outreach_dm, outreach_walk_in.";
}

// Indexes without a bounds check: the field must be one of the nine enumerators, as
// parse_copy_field gives. The reference is to the static table and does not expire.
const CopyFieldGuide& copy_field_info(CopyField field) { return guide()[static_cast<std::size_t>(field)]; }

// Tells an agent what is still to be written. The returned entries are copies whose views point at
// static text, so they do not depend on the extras document staying alive.
std::vector<CopyFieldGuide> copy_field_guide(const ReportExtras& extras) {
    std::vector<CopyFieldGuide> out;
    for (std::size_t i = 0; i < guide().size(); ++i) {
        const auto field = static_cast<CopyField>(i);
        // The test for ai comes first because holds needs a document to look into; with ai null,
        // all nine entries are listed.
        if (!extras.ai || !holds(field, *extras.ai)) out.push_back(guide()[i]);
    }
    return out;
}

// The views are copied into strings for the JSON value, while max_chars stays a number.
json::Value copy_field_guide_to_value(const CopyFieldGuide& entry) {
    return {{"field", std::string(entry.field)},
            {"title", std::string(entry.title)},
            {"description", std::string(entry.description)},
            {"writing_rules", std::string(entry.writing_rules)},
            {"max_chars", entry.max_chars}};
}

// Works on local copies and assigns to ai as the last step of each branch, which is what keeps ai
// unchanged on an error. Returning nothing means the value was stored.
std::optional<std::string> set_copy_field(CopyField field, AiOverrides& ai, std::string_view text) {
    const auto& info = copy_field_info(field);
    const std::string trimmed = util::trim_unicode(text);
    if (auto e = check_extras_text(trimmed, info.field, info.max_chars)) return e;
    // The six plain fields end here; only the JSON fields go on to the switch.
    if (auto* slot = plain_slot(field, ai)) {
        *slot = trimmed;
        return std::nullopt;
    }
    switch (field) {
        case CopyField::highlights: {
            // A parse failure is reported with the field's expected shape first and the codec's
            // reason after it.
            auto list = json::from_text<std::vector<std::string>>(trimmed);
            if (!list) return "highlights must be a JSON array of strings: " + list.error().message;
            // Trimmed before validation, so a bullet of 90 characters with spaces around it passes
            // the item limit, though those spaces did count toward the 480 for the whole text.
            for (auto& item : *list) item = util::trim_unicode(item);
            if (auto e = validate_highlights(*list)) return e;
            ai.highlights = std::move(*list);
            return std::nullopt;
        }
        // Same order as for highlights: parse, trim, validate, store. FixItem refuses unknown
        // keys, so an object with an extra member fails in the parse and not in validate_fix_plan.
        case CopyField::fix_plan: {
            auto plan = parse_fix_plan(trimmed);
            if (!plan)
                return "fix_plan must be a JSON array of {\"gap\", \"fix\", \"effect\"} objects: " +
                       plan.error().message;
            // Trims in place, so the values validated are exactly the ones stored.
            for (auto& item : *plan) {
                item.gap = util::trim_unicode(item.gap);
                item.fix = util::trim_unicode(item.fix);
                item.effect = util::trim_unicode(item.effect);
            }
            // Checks for 3 to 5 items and the limit of each part; the plan is moved into ai only
            // once this finds nothing.
            if (auto e = validate_fix_plan(*plan)) return e;
            ai.fix_plan = std::move(*plan);
            return std::nullopt;
        }
        // One object and not an array; the parse settles its shape, and the number of steps is
        // left to validate_close_pitch.
        case CopyField::close_pitch: {
            auto pitch = parse_close_pitch(trimmed);
            if (!pitch)
                return "close_pitch must be a JSON object of {\"cta\", \"steps\"}: " + pitch.error().message;
            pitch->cta = util::trim_unicode(pitch->cta);
            for (auto& step : pitch->steps) step = util::trim_unicode(step);
            // Requires exactly three steps, so a pitch with two parses well but is refused here.
            if (auto e = validate_close_pitch(*pitch)) return e;
            ai.close_pitch = std::move(*pitch);
            return std::nullopt;
        }
        // The plain fields have already returned through their slot, so none of the nine
        // enumerators gets this far.
        default:
            return std::nullopt;
    }
}

}  // namespace korvessa::reports
