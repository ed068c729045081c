/*
 * Looks up the monthly search volume of a report's keyword at DataForSEO and keeps the answer in
 * the report's extras. run_market_lookup works through its refusals on local data first, so a
 * refused lookup sends no request. It then derives a location from the project's address, sends a
 * request through fetch_keyword_volume and, when the API rejects that location, sends a second one
 * for the whole country. A record without an error has its cost booked, and edit_report_extras
 * then stores the record with or without one. The wire structs hold just the reply members that
 * are read.
 */
#include "reports/agent/market.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "app/app_state.hpp"
#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/usage.hpp"
#include "reports/agent/extras.hpp"
#include "reports/agent/text_rules.hpp"
#include "reports/audit/conversions.hpp"
#include "reports/score/client_checks.hpp"
#include "scanner/dataforseo/api_config.hpp"
#include "scanner/dataforseo/reply.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

// ---------------------------------------------------------------- the reply

namespace wire {
// The volume is optional so that an answer without a figure stays distinct from a volume of zero.
struct VolumeResult {
    std::optional<std::int64_t> search_volume;
};
// A task has a status of its own, so an accepted envelope can still hold a failed task. An absent
// result and an empty one are handled alike.
struct VolumeTask {
    std::int32_t status_code = 0;
    std::string status_message;
    std::optional<std::vector<VolumeResult>> result;
};
// The status starts at 0, which is not kOk, so a reply that leaves it unset is handled as a
// failure and not as a success.
struct VolumeEnvelope {
    std::int32_t status_code = 0;
    std::string status_message;
    std::vector<VolumeTask> tasks;
};
}  // namespace wire

}  // namespace korvessa::reports

namespace korvessa::json {
// These specialisations must come before the from_text call that uses them, because a template may
// not be specialised after it has been instantiated.
template <>
struct RecordInfo<reports::wire::VolumeResult> {
    using T = reports::wire::VolumeResult;
    static constexpr std::string_view name = "VolumeResult";
    static constexpr auto fields = std::make_tuple(field("search_volume", &T::search_volume));
};
template <>
struct RecordInfo<reports::wire::VolumeTask> {
    using T = reports::wire::VolumeTask;
    static constexpr std::string_view name = "VolumeTask";
    static constexpr auto fields =
        std::make_tuple(field_or_default("status_code", &T::status_code),
                        field_or_default("status_message", &T::status_message), field("result", &T::result));
};
template <>
struct RecordInfo<reports::wire::VolumeEnvelope> {
    using T = reports::wire::VolumeEnvelope;
    static constexpr std::string_view name = "VolumeEnvelope";
    static constexpr auto fields = std::make_tuple(field_or_default("status_code", &T::status_code),
                                                   field_or_default("status_message", &T::status_message),
                                                   field_or_default("tasks", &T::tasks));
};
}  // namespace korvessa::json

namespace korvessa::reports {

namespace {

// Both the envelope and its first task must carry this status before a result is read.
constexpr std::int32_t kOk = 20000;
constexpr std::size_t kSourceMax = 60;

struct StateName {
    std::string_view code;
    std::string_view name;
};

// The codes are upper case, so the letters from an address are upper-cased before the comparison.
// The fifty states are joined by the District of Columbia and Puerto Rico; any other code falls
// back to the national location.
constexpr StateName kUsStateNames[] = {
    {"AL", "Alabama"},        {"AK", "Alaska"},        {"AZ", "Arizona"},
    {"AR", "Arkansas"},       {"CA", "California"},    {"CO", "Colorado"},
    {"CT", "Connecticut"},    {"DE", "Delaware"},      {"FL", "Florida"},
    {"GA", "Georgia"},        {"HI", "Hawaii"},        {"ID", "Idaho"},
    {"IL", "Illinois"},       {"IN", "Indiana"},       {"IA", "Iowa"},
    {"KS", "Kansas"},         {"KY", "Kentucky"},      {"LA", "Louisiana"},
    {"ME", "Maine"},          {"MD", "Maryland"},      {"MA", "Massachusetts"},
    {"MI", "Michigan"},       {"MN", "Minnesota"},     {"MS", "Mississippi"},
    {"MO", "Missouri"},       {"MT", "Montana"},       {"NE", "Nebraska"},
    {"NV", "Nevada"},         {"NH", "New Hampshire"}, {"NJ", "New Jersey"},
    {"NM", "New Mexico"},     {"NY", "New York"},      {"NC", "North Carolina"},
    {"ND", "North Dakota"},   {"OH", "Ohio"},          {"OK", "Oklahoma"},
    {"OR", "Oregon"},         {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},
    {"SC", "South Carolina"}, {"SD", "South Dakota"},  {"TN", "Tennessee"},
    {"TX", "Texas"},          {"UT", "Utah"},          {"VT", "Vermont"},
    {"VA", "Virginia"},       {"WA", "Washington"},    {"WV", "West Virginia"},
    {"WI", "Wisconsin"},      {"WY", "Wyoming"},       {"DC", "District of Columbia"},
    {"PR", "Puerto Rico"},
};

// The leading run of letters (ASCII letters and Unicode alphabetic characters from U+00AA up).
std::string leading_letters(std::string_view text, std::size_t& count) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    count = 0;
    while (i < length) {
        // U8_NEXT moves i past the character it decodes, so the start is kept to cut the text
        // before a character that is not a letter. Ill-formed UTF-8 gives a negative value, which
        // fails both letter tests and ends the run.
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        const bool ascii_letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool letter = ascii_letter || (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
        if (!letter) return std::string(text.substr(0, static_cast<std::size_t>(start)));
        // Counts characters, not bytes: "IL 62704" gives "IL" and 2, while a two-byte letter still
        // adds one.
        ++count;
    }
    return std::string(text);
}

std::string upper(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(out);
    return out;
}

std::string lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

std::string two_decimals(double v) {
    // The largest double has 309 digits before the point, so sign, point, decimals and terminator
    // fit as well, and the length snprintf returns stays within the buffer.
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void default_diag(std::string_view line) { std::cerr << line << '\n'; }

}  // namespace

Result<KeywordVolumeOutcome> fetch_keyword_volume(util::HttpClient& http, const std::string& endpoint,
                                                  const platform::DataForSeoCredentials& credentials,
                                                  std::string_view keyword, std::string_view location_name,
                                                  std::string_view collected_at,
                                                  std::chrono::milliseconds limit) {
    // One task with one keyword is sent, which is why only the first task and its first result are
    // read from the reply.
    json::Value task = {{"keywords", json::Value::array({std::string(keyword)})},
                        {"location_name", std::string(location_name)},
                        {"language_code", "en"}};
    util::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.body = json::dump(json::Value::array({task}));
    request.timeout = limit;
    request.keep_failed_body = true;
    // The request carries the account's login, and without redirects it goes to this endpoint
    // alone.
    request.redirects = util::HttpRedirects::not_followed;
    request.max_body_bytes = kVolumeAnswerMaxBytes;
    request.basic_auth = util::HttpBasicAuth{credentials.login, credentials.password};
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

    const auto reply = http.send(std::move(request));
    if (auto failure = scanner::dataforseo::detail::transport_and_status(reply)) return Error(failure->text);
    auto envelope =
        json::from_text<wire::VolumeEnvelope>(reply->body, json::ParseLimits{kVolumeAnswerMaxValues, 32});
    if (!envelope) return Error(scanner::dataforseo::parse_error_text(envelope.error().message));

    KeywordVolumeOutcome out;
    // Filled in before the status is examined, so a record that reports an API failure still names
    // its keyword, source and time.
    out.market = MarketData{truncate_chars(keyword, 200), std::nullopt, "DataForSEO",
                            std::string(collected_at), std::nullopt};
    // The message comes from outside, so it is cleaned and shortened once, and the record and the
    // status get the same text. The caller reads the status to decide on the national fallback.
    auto api_failure = [&](std::int32_t code, const std::string& raw) {
        const std::string message = util::clean_outside_text(raw, util::kOutsideMessageMaxChars);
        set_api_error(out.market, code, message);
        out.api_status = ApiStatus{code, message};
    };
    // Code 0 marks the answer as failed without looking like a rejected location, so the caller
    // keeps the error and does not retry.
    auto empty_answer = [&](std::string error) {
        out.market.error = std::move(error);
        out.api_status = ApiStatus{0, ""};
    };
    // The order matters: each test makes the next access valid. front() needs a task, and the
    // result is opened only after it is known to be present and not empty.
    if (envelope->status_code != kOk) {
        api_failure(envelope->status_code, envelope->status_message);
    } else if (envelope->tasks.empty()) {
        empty_answer("DataForSEO returned no task in response");
    } else if (const auto& first = envelope->tasks.front(); first.status_code != kOk) {
        api_failure(first.status_code, first.status_message);
    } else if (!first.result || first.result->empty()) {
        empty_answer("DataForSEO returned no result for the keyword");
    } else {
        // The volume may be absent here. No error is set in that case, so the lookup still counts
        // as successful and its cost is booked.
        out.market.monthly_searches = first.result->front().search_volume;
    }
    return out;
}

// Splits the address at commas, takes the state from the last piece and the city from the one
// before it. "12 Main St, Springfield, IL 62704" ends in "IL 62704", whose leading letters "IL"
// match Illinois, giving "Springfield,Illinois,United States". "Springfield, Illinois" has eight
// leading letters and gives the national location.
std::string market_location_name(const std::optional<std::string>& address) {
    const std::string national(kNationalLocation);
    if (!address) return national;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto comma = address->find(',', start);
        // Without a further comma the length is huge and substr stops at the end of the text.
        // Empty pieces are dropped, so a trailing comma does not hide the state.
        auto piece = util::trim_unicode(std::string_view(*address).substr(start, comma - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A state alone is not enough, since the result needs a city before it.
    if (pieces.size() < 2) return national;
    std::size_t letters = 0;
    const std::string code = leading_letters(pieces.back(), letters);
    if (letters != 2) return national;
    const std::string wanted = upper(code);
    for (const auto& state : kUsStateNames)
        if (state.code == wanted)
            return pieces[pieces.size() - 2] + "," + std::string(state.name) + "," + national;
    return national;
}

std::string spend_cap_refusal(double month_usd, double cap_usd) {
    return "Refused: this month's DataForSEO spend ($" + two_decimals(month_usd) + ") has reached the $" +
           two_decimals(cap_usd) +
           " cap set in Korvessa. Ask the user to raise the cap in Settings or wait for next month.";
}

// A failed query, a missing row and a report that is not complete each give their own error. Any
// status besides complete and failed is answered as still collecting.
Result<models::ReportRecord> load_report_for_market(db::Database& db, std::string_view report_id) {
    auto report = db::get_report(db, report_id);
    if (!report) return report.error();
    if (!*report) return Error("Report " + std::string(report_id) + " not found");
    const auto& r = **report;
    switch (r.status) {
        case models::ReportStatus::complete:
            return r;
        case models::ReportStatus::failed:
            return Error("report collection failed, so there is no keyword to look up (last error: " +
                         r.error.value_or("unknown") + ")");
        default:
            return Error(
                std::string("report still collecting \u2014 wait for collection to finish before collecting "
                            "search volume (status: ") +
                std::string(models::report_status_str(r.status)) + ")");
    }
}

Result<MarketData> run_market_lookup(const MarketLookupContext& ctx, std::string_view report_id) {
    if (auto refusal = refuse_client_audit(ctx.db, report_id)) return Error(*refusal);
    auto report = load_report_for_market(ctx.db, report_id);
    if (!report) return report.error();

    auto scan = db::get_scan_row(ctx.db, report->scan_id);
    if (!scan) return scan.error();
    if (!*scan)
        return Error(std::string(
            "the scan behind this report is no longer available, so its keyword cannot be looked up"));
    // The trimmed keyword is the one sent and recorded; a keyword of blanks counts as none.
    const std::string keyword = util::trim_unicode((*scan)->keyword);
    if (keyword.empty()) return Error(std::string("this report's scan has no keyword to look up"));

    auto settings = db::load_settings(ctx.db);
    if (!settings) return settings.error();
    // With DataForSEO switched off the spend is not examined, and the lookup ends at the
    // credentials check below. Without a cap there is no limit.
    if (settings->dataforseo_enabled) {
        auto spend = db::load_spend_summary(ctx.db);
        if (!spend) return spend.error();
        // Reaching the cap is enough to refuse: with a cap of 5.00, a month at 5.00 is refused and
        // one at 4.99 goes on.
        if (settings->dataforseo_monthly_cap_usd && spend->month_usd >= *settings->dataforseo_monthly_cap_usd)
            return Error(spend_cap_refusal(spend->month_usd, *settings->dataforseo_monthly_cap_usd));
    }
    auto credentials = platform::load_dataforseo_credentials(ctx.credentials);
    if (!credentials) return credentials.error();
    if (!*credentials || !settings->dataforseo_enabled)
        return Error(std::string(
            "Search volume uses your DataForSEO credits \u2014 connect DataForSEO in Settings first"));

    auto found = error_text(db::get_project_row(ctx.db, report->project_id));
    if (!found) return found.error();
    auto project = require_report_project(std::move(*found));
    if (!project) return project.error();
    const std::string location = market_location_name(project->address);
    // Taken once, so a fallback record carries the same time as the first attempt.
    const std::string collected_at = util::now_rfc3339(ctx.clock);
    const std::string endpoint = ctx.api_base_url + std::string(kSearchVolumePath);

    auto lookup = fetch_keyword_volume(ctx.http, endpoint, **credentials, keyword, location, collected_at);
    if (!lookup) return lookup.error();
    MarketData market = lookup->market;
    if (!lookup->api_status) {
        // The source is cut at kSourceMax characters. "DataForSEO (Springfield,Illinois,United
        // States)" has 47 and fits whole.
        market.source = truncate_chars("DataForSEO (" + location + ")", kSourceMax);
    } else {
        const auto& status = *lookup->api_status;
        // A retry needs a code from 40500 to 40599, a message that mentions a location in whatever
        // case, and a location other than the national one, since otherwise the same request would
        // just be repeated.
        const bool location_rejected = status.code >= 40500 && status.code <= 40599 &&
                                       lower(status.message).find("location") != std::string::npos &&
                                       location != kNationalLocation;
        if (location_rejected) {
            // The second record replaces the first entirely, including its error, and there is no
            // third attempt. If this exchange itself fails, the lookup ends here and the first
            // record is not stored either.
            auto retry = fetch_keyword_volume(ctx.http, endpoint, **credentials, keyword, kNationalLocation,
                                              collected_at);
            if (!retry) return retry.error();
            market = retry->market;
            market.source =
                truncate_chars("DataForSEO (" + std::string(kNationalLocation) + " fallback)", kSourceMax);
        }
    }

    // Booked before the record is stored, so the cost is kept even if the store then fails. A
    // booking failure is only reported, because the answer is already in hand.
    if (!market.error) {
        auto booked = db::insert_api_usage(ctx.db, "dataforseo", "live", std::nullopt, 1, 0.0001);
        if (!booked) {
            // The conditional yields a temporary function object, which the reference keeps alive
            // until the end of the block.
            const auto& diag = ctx.diag ? ctx.diag : std::function<void(std::string_view)>(default_diag);
            diag("[DataForSEO] Failed to record market-lookup cost for report " + std::string(report_id) +
                 ": " + booked.error().message);
        }
    }

    // The report may have changed while the network was busy, so the edit can still find it gone
    // or collecting. The change sets only the market record and leaves the other extras as they
    // are; returning nullopt lets the edit go on.
    auto edit = edit_report_extras(
        ctx.db, report_id,
        [&](ReportExtras& extras) -> std::optional<std::string> {
            extras.market = market;
            return std::nullopt;
        },
        ctx.clock);
    if (!edit) return edit.error();
    switch (edit->outcome) {
        case ExtrasEdit::Outcome::stored:
            break;
        case ExtrasEdit::Outcome::unavailable:
            return Error("report " + std::string(report_id) + " is no longer available");
        case ExtrasEdit::Outcome::collecting:
            return Error(std::string(
                "report still collecting \u2014 wait for collection to finish before editing extras"));
        case ExtrasEdit::Outcome::refused:
        case ExtrasEdit::Outcome::invalid:
            return Error(edit->message);
    }

    // The record is stored by now: a failed read-back still answers with it.
    auto stored = load_report_extras(ctx.db, report_id);
    if (stored && *stored && (*stored)->market) return *(*stored)->market;
    return market;
}

Result<MarketData> run_market_lookup(const app::AppState& app, std::string_view report_id) {
    // The context holds references to objects owned by the application, so those pointers must be
    // set and must outlive this blocking call. The empty last member sends diagnostics to
    // default_diag.
    const MarketLookupContext ctx{*app.db,
                                  *app.http_client,
                                  *app.credentials,
                                  scanner::dataforseo::api_config_from_environment().base_url,
                                  util::SystemClock::instance(),
                                  {}};
    return run_market_lookup(ctx, report_id);
}

}  // namespace korvessa::reports
