/*
 * Reads, checks, loads and edits the extras document of a report, which is stored as JSON text.
 * The validators share one convention: they return the message of the first problem found, or
 * nothing when the value is acceptable, and validate_extras runs them over the whole document.
 * edit_report_extras ties the parts together on one connection: load the row, check the report's
 * status, parse, apply the caller's change, validate, store.
 */
#include "reports/agent/extras.hpp"

#include <cmath>

#include "db/reports.hpp"
#include "models/report_text.hpp"
#include "util/csv.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace korvessa::reports {

namespace {

using Check = std::optional<std::string>;

// Controls other than tab and line feed: U+0000..U+001F, U+007F..U+009F.
bool has_disallowed_control(std::string_view text) {
    // Works on UTF-8 bytes. A carriage return is among the refused controls, so text with CR LF
    // line ends fails.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Made unsigned because a signed char would turn bytes from 0x80 up negative, and the test
        // below 0x20 would then refuse non-ASCII text.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
        // U+0080 to U+009F are encoded as C2 followed by 80 to 9F. The second byte has to be
        // looked at, since C2 A0, a no-break space, is allowed.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// An absent field is valid; only a present one is checked.
Check text_if(const std::optional<std::string>& text, std::string_view name, std::size_t max) {
    return text ? check_extras_text(*text, name, max) : std::nullopt;
}

std::string count_message(std::string_view what, std::size_t lo, std::size_t hi, std::size_t got) {
    return std::string(what) + " must have " + std::to_string(lo) + " to " + std::to_string(hi) +
           " items, got " + std::to_string(got);
}

// isfinite is needed beside the sign test because NaN < 0 is false and would pass.
Check check_money(const std::optional<double>& v, std::string_view name) {
    if (v && (!std::isfinite(*v) || *v < 0))
        return std::string(name) + " must be zero or more (got " + util::format_plain_number(*v) + ")";
    return std::nullopt;
}

}  // namespace

// Text that does not parse gives a default document instead of an error, so callers cannot tell
// the two apart.
ReportExtras read_report_extras(std::string_view text) {
    auto extras = json::from_text<ReportExtras>(text);
    return extras ? std::move(*extras) : ReportExtras{};
}

std::string write_report_extras(const ReportExtras& extras) { return models::to_clean_json(extras); }

// The first failing check decides the message: blank, then controls, then length. A headline of 95
// characters against 90 gives "headline is 95 characters; the maximum is 90". The text is not
// trimmed, so outer spaces count.
std::optional<std::string> check_extras_text(std::string_view text, std::string_view name, std::size_t max) {
    const std::string n(name);
    if (util::is_blank_unicode(text)) return n + " must not be empty; clear it by setting the field to null";
    if (has_disallowed_control(text))
        return n + " contains control characters (only newlines and tabs are allowed)";
    // Counts code points, not bytes, so an accented letter stored as one code point in two bytes
    // counts once.
    const auto count = util::count_code_points(text);
    if (count > max)
        return n + " is " + std::to_string(count) + " characters; the maximum is " + std::to_string(max);
    return std::nullopt;
}

std::optional<std::string> validate_highlights(const std::vector<std::string>& highlights) {
    if (highlights.size() < 3 || highlights.size() > 4)
        return count_message("highlights", 3, 4, highlights.size());
    // Items are numbered from 1 in messages.
    for (std::size_t i = 0; i < highlights.size(); ++i)
        if (auto e = check_extras_text(highlights[i], "highlights item " + std::to_string(i + 1), 90))
            return e;
    return std::nullopt;
}

std::optional<std::string> validate_fix_plan(const std::vector<FixItem>& plan) {
    if (plan.size() < 3 || plan.size() > 5) return count_message("fix_plan", 3, 5, plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // Builds the prefix for the three parts, as in "fix_plan item 2 effect".
        const std::string item = "fix_plan item " + std::to_string(i + 1);
        if (auto e = check_extras_text(plan[i].gap, item + " gap", kFixGapMaxChars)) return e;
        if (auto e = check_extras_text(plan[i].fix, item + " fix", kFixTextMaxChars)) return e;
        if (auto e = check_extras_text(plan[i].effect, item + " effect", kFixTextMaxChars)) return e;
    }
    return std::nullopt;
}

// The cta is checked before the number of steps, so a pitch wrong in both reports the cta.
std::optional<std::string> validate_close_pitch(const ClosePitch& pitch) {
    if (auto e = check_extras_text(pitch.cta, "close_pitch cta", 90)) return e;
    if (pitch.steps.size() != 3)
        return "close_pitch must have exactly 3 steps, got " + std::to_string(pitch.steps.size());
    for (std::size_t i = 0; i < pitch.steps.size(); ++i)
        if (auto e = check_extras_text(pitch.steps[i], "close_pitch step " + std::to_string(i + 1), 110))
            return e;
    return std::nullopt;
}

// Checks copy as a whole document holds it, not as a new write: a headline may have 120 characters
// here, while set_copy_field stops at 90.
std::optional<std::string> validate_ai_copy(const AiOverrides& ai) {
    if (auto e = text_if(ai.headline, "headline", 120)) return e;
    if (auto e = text_if(ai.summary, "summary", 700)) return e;
    if (ai.highlights)
        if (auto e = validate_highlights(*ai.highlights)) return e;
    if (auto e = text_if(ai.design_critique, "design_critique", 1600)) return e;
    if (auto e = text_if(ai.outreach_email, "outreach_email", 1600)) return e;
    if (auto e = text_if(ai.outreach_dm, "outreach_dm", 1600)) return e;
    if (auto e = text_if(ai.outreach_walk_in, "outreach_walk_in", 1600)) return e;
    if (ai.fix_plan)
        if (auto e = validate_fix_plan(*ai.fix_plan)) return e;
    if (ai.close_pitch)
        if (auto e = validate_close_pitch(*ai.close_pitch)) return e;
    // Exact match, so "Plain" is refused.
    if (ai.tone && *ai.tone != "plain" && *ai.tone != "friendly" && *ai.tone != "cheeky")
        return "tone must be one of [\"plain\", \"friendly\", \"cheeky\"], got '" + *ai.tone + "'";
    if (auto e = text_if(ai.model, "model", 120)) return e;
    // Checked only as text of limited length; the format of the time is not examined.
    return text_if(ai.generated_at, "generated_at", 40);
}

std::optional<std::string> validate_brand(const BrandOverrides& brand) {
    if (auto e = text_if(brand.contact_name, "brand.contact_name", 120)) return e;
    if (auto e = text_if(brand.contact_phone, "brand.contact_phone", 120)) return e;
    if (auto e = text_if(brand.contact_url, "brand.contact_url", 120)) return e;
    if (brand.contact_url) {
        // Trimmed only for parsing; the brand keeps its text as given.
        const auto url = util::parse_url(util::trim_unicode(*brand.contact_url));
        if (!url || (url->scheme != "http" && url->scheme != "https"))
            return std::string("brand.contact_url must be an absolute http or https URL");
    }
    return std::nullopt;
}

// keyword, source and collected_at must be non-blank whenever market data is present; error may be
// absent.
std::optional<std::string> validate_market(const MarketData& market) {
    if (auto e = check_extras_text(market.keyword, "market.keyword", 200)) return e;
    if (auto e = check_extras_text(market.source, "market.source", 60)) return e;
    if (auto e = check_extras_text(market.collected_at, "market.collected_at", 40)) return e;
    return text_if(market.error, "market.error", 300);
}

// Absent members are skipped, so a document with none of them is valid.
std::optional<std::string> validate_extras(const ReportExtras& extras) {
    if (auto e = text_if(extras.goal, "goal", 200)) return e;
    if (extras.ai)
        if (auto e = validate_ai_copy(*extras.ai)) return e;
    if (extras.brand)
        if (auto e = validate_brand(*extras.brand)) return e;
    if (extras.money) {
        if (auto e = check_money(extras.money->avg_customer_value, "avg_customer_value")) return e;
        if (auto e = check_money(extras.money->lost_customers_per_month, "lost_customers_per_month"))
            return e;
    }
    if (extras.market) return validate_market(*extras.market);
    return std::nullopt;
}

// Has three results: the database error, an empty optional when there is no stored text, or a
// document.
Result<std::optional<ReportExtras>> load_report_extras(db::Database& db, std::string_view report_id) {
    auto text = db::load_report_extra_json(db, report_id);
    if (!text) return text.error();
    if (!*text) return std::optional<ReportExtras>{};
    return std::optional<ReportExtras>{read_report_extras(**text)};
}

Result<ExtrasEdit> edit_report_extras(db::Database& db, std::string_view report_id,
                                      const ExtrasChange& change, const util::Clock& clock) {
    using O = ExtrasEdit::Outcome;
    // Held until the function returns, so the load, the change and the store use the same
    // connection.
    auto conn = db.lock_connection();
    auto row = db::load_report_extras_row(conn, report_id);
    if (!row) return row.error();
    // A missing row and a failed report share one outcome; any other status short of complete
    // counts as collecting.
    if (!*row || (*row)->status == models::ReportStatus::failed) return ExtrasEdit{O::unavailable, {}, {}};
    if ((*row)->status != models::ReportStatus::complete) return ExtrasEdit{O::collecting, {}, {}};

    ReportExtras extras = read_report_extras((*row)->extra_json);
    // The change works on a local document, so a refusal leaves the stored text as it was.
    if (auto refusal = change(extras)) return ExtrasEdit{O::refused, std::move(*refusal), {}};
    // Covers the whole document, not just what changed: an invalid member that was already stored
    // blocks an unrelated edit too.
    if (auto invalid = validate_extras(extras)) return ExtrasEdit{O::invalid, std::move(*invalid), {}};
    if (auto r = db::store_report_extra_json(conn, report_id, write_report_extras(extras), clock); !r)
        return r.error();
    // Moved out only after it was serialised, so the caller receives the document that was
    // written.
    return ExtrasEdit{O::stored, {}, std::move(extras)};
}

}  // namespace korvessa::reports
