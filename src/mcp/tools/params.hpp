/*
 * Gives each MCP call a plain struct for its decoded arguments, then registers that struct with
 * the JSON core through a RecordInfo specialization pairing key strings with member pointers. Two
 * codecs sit in between, for Count and TriState, and have to be declared before anything decodes a
 * record that uses them. A new record needs both halves: the struct here and its line in the
 * declarations at the end. The structs fix only the shape of the input; ids, paths, formats and
 * limits are held as sent, so range and meaning are left to the code that receives the record.
 */
#pragma once
// The parameter record of every MCP tool and prompt, declared once: the
// declarations give both the strict decoding of a call's "arguments" and
// the input schema that tools/list shows (descriptions in SchemaInfo).
//
// Kinds beyond the JSON core's: `Count` (an unsigned machine-word count,
// "usize" in messages, "uint" in schemas), `TriState` (left out / null /
// a string: keep, clear, set) and a free JSON value (json::Value).
#include "json/codec.hpp"
#include "json/schema.hpp"
#include "models/project.hpp"
#include "models/schedule.hpp"
#include "models/settings.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::mcp {

// A type of its own rather than a bare std::uint64_t, so that the codec below is picked for it and
// errors name "usize". A default Count is 0, which differs from an empty std::optional<Count>.
struct Count {
    std::uint64_t value = 0;
    friend bool operator==(const Count&, const Count&) = default;
};

// Outer empty: the key was left out; inner empty: null (clear); else set.
using TriState = std::optional<std::optional<std::string>>;

}  // namespace korvessa::mcp

namespace korvessa::json {

// Accepts both integer node kinds and nothing else. On an error `out` keeps its earlier value,
// because it is assigned only once the node has passed.
template <>
struct Codec<mcp::Count> {
    static void write(Writer& w, const mcp::Count& v) { w.uinteger(v.value); }
    static Result<void> read(const Node& n, mcp::Count& out, const ReadContext& ctx) {
        if (n.kind == Node::Kind::UInt) {
            out.value = n.u;
            return {};
        }
        // A signed node is fine as long as it isn't negative: 5 is stored as 5, while -1 is an
        // invalid value, not a wrong type. The sign test must come before the cast, which would
        // turn -1 into 18446744073709551615.
        if (n.kind == Node::Kind::Int) {
            if (n.i < 0) return invalid_value(n, "usize", ctx);
            out.value = static_cast<std::uint64_t>(n.i);
            return {};
        }
        return invalid_type(n, "usize", ctx);
    }
};

// TriState is only an alias, so this specialization applies to every
// std::optional<std::optional<std::string>> in the program. Being a full specialization, it wins
// over a partial one for std::optional.
template <>
struct Codec<mcp::TriState> {
    static void write(Writer& w, const mcp::TriState& v) {
        // The two empty states both come out as null, so the difference between "keep" and "clear"
        // doesn't survive writing: reading that null back gives "clear".
        if (v && *v)
            w.string(**v);
        else
            w.null();
    }
    // Produces only two of the three states, clear and set. "Left out" can't arise here, since
    // there is no node to read; it is the default value of a member whose key is absent.
    static Result<void> read(const Node& n, mcp::TriState& out, const ReadContext& ctx) {
        if (n.is_null()) {
            // The emplace fills the outer optional with an empty inner one. Assigning std::nullopt
            // to `out` would empty the outer one instead, and a null would then look like a key
            // that was left out.
            out.emplace(std::nullopt);
            return {};
        }
        if (n.kind != Node::Kind::String) return invalid_type(n, "a string", ctx);
        // An empty string counts as set, with empty text; only null clears.
        out.emplace(n.s);
        return {};
    }
};

}  // namespace korvessa::json

namespace korvessa::mcp {

// ---------------------------------------------------------------- shared

struct IdParam {
    std::string id;
};
struct ProjectIdParam {
    std::string project_id;
};
struct WaitParam {
    std::string id;
    std::optional<std::uint32_t> wait_seconds;
};

// ---------------------------------------------------------------- read tools

struct ProjectsParam {
    std::optional<std::string> kind;
    std::optional<bool> brief;
};
struct GetScanResultsParam {
    std::string id;
    // An empty optional and Count{0} stay distinct, so a caller's explicit 0 can be told from no
    // choice at all.
    std::optional<Count> top_results;
};
struct ScanCompetitorsParam {
    std::string project_id;
    std::string scan_id;
};
struct CompetitorTrendsParam {
    std::string project_id;
    // Signed, so a negative limit fits the type and gets as far as the code using it. The Count
    // limit in KeywordHistoryParam turns negatives away during decoding.
    std::optional<std::int32_t> limit;
    std::optional<std::string> keyword;
};
struct KeywordHistoryParam {
    std::string project_id;
    std::optional<std::string> keyword;
    std::optional<Count> limit;
};
struct PeriodSummaryParam {
    std::string project_id;
    std::optional<std::string> from;
    std::optional<std::string> to;
};
struct SkillSectionParam {
    std::optional<std::string> section;
};
struct AnalystSkillNameParam {
    std::string name;
};

// ---------------------------------------------------------------- scans, projects, exports

struct StartScanParam {
    std::string project_id;
    std::string keyword;
};
struct CreateProjectParam {
    // The model sits one level down, so the arguments look like {"input": {...}} and the model's
    // own fields are not at the top level. The project, schedule and settings records nest the
    // same way under their own keys.
    models::CreateProjectInput input;
};
struct UpdateProjectParam {
    models::Project project;
};
struct AddressParam {
    std::string address;
};
struct ExportCsvParam {
    std::string scan_id;
    std::string path;
};
struct ExportScanImageParam {
    std::string scan_id;
    std::optional<std::string> place_id;
    std::optional<std::string> zoom;
    std::optional<std::string> output_path;
};

// ---------------------------------------------------------------- schedules, settings, logs

struct GetLogsParam {
    std::optional<std::string> category;
    std::optional<std::string> severity;
    std::optional<std::string> search;
    // Both paging values are signed 64-bit, so a negative number passes decoding and needs
    // handling where the query is made.
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};
struct CreateScheduleParam {
    models::CreateScheduleInput input;
};
struct UpdateScheduleParam {
    models::Schedule schedule;
};
struct UpdateSettingsParam {
    models::AppSettings settings;
};

// ---------------------------------------------------------------- reports

struct ReportCreateParam {
    std::string scan_id;
    std::string place_id;
    std::optional<bool> force_new;
};
struct ReportListParam {
    std::optional<std::string> project_id;
    std::optional<std::string> kind;
};
struct ClientAuditCreateParam {
    std::string project_id;
    std::optional<std::string> scan_id;
    std::optional<std::string> place_id;
};
struct ReportCompareParam {
    std::string id;
    std::string other_id;
};
struct ReportRenderParam {
    // `format`, `mode` and `theme` are free strings here, so an unknown word is not caught by this
    // record. In `omit`, no list and an empty list are separate states.
    std::string id;
    std::string format;
    std::string path;
    std::optional<std::string> mode;
    std::optional<std::string> theme;
    std::optional<std::vector<std::string>> omit;
};
struct ReportSetAssetsParam {
    std::string id;
    std::optional<std::string> desktop;
    std::optional<std::string> mobile;
    std::optional<std::string> grid;
    std::optional<std::string> competitor;
    std::string method;
};
struct ReportSetSectionParam {
    std::string id;
    std::string section;
    std::string text;
};
struct ReportSetDataParam {
    std::string id;
    std::string section;
    json::Value payload;  // any JSON value, null included
    std::string method;
};
struct ReportBrandParam {
    std::optional<std::string> contact_name;
    std::optional<std::string> contact_phone;
    std::optional<std::string> contact_url;
};
struct ReportMoneyParam {
    std::optional<double> avg_customer_value;
    std::optional<double> lost_customers_per_month;
};
// `brand` and `money` are single optionals and can say only "given" or "not given". `goal` has
// three states: {"id": "r"} leaves it alone, "goal": null clears it, and "goal": "x" sets it.
struct ReportSetExtrasParam {
    std::string id;
    std::optional<ReportBrandParam> brand;
    std::optional<ReportMoneyParam> money;
    TriState goal;
};
// Each member carries its own state, so one call can mix them: {"name": null, "phone": "1"} clears
// the name, sets the phone and keeps the url.
struct ReportContactConfigParam {
    TriState name;
    TriState phone;
    TriState url;
};
struct ReportSetConfigParam {
    std::optional<ReportContactConfigParam> contact;
};

// ---------------------------------------------------------------- prompts

struct ClientReportPromptArgs {
    std::optional<std::string> project_id;
    std::optional<std::string> from;
    std::optional<std::string> to;
};
// The two ids are separate optionals, yet the prompt text uses them only as a pair.
struct ProspectReportPromptArgs {
    std::optional<std::string> scan_id;
    std::optional<std::string> place_id;
};

}  // namespace korvessa::mcp

// ---------------------------------------------------------------- declarations

#define KORVESSA_MCP_RECORD(Type, ...)                                     \
    template <>                                                            \
    struct RecordInfo<mcp::Type> {                                         \
        using T = mcp::Type;                                               \
        static constexpr std::string_view name = #Type;                    \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);       \
    }

namespace korvessa::json {

// Inside the macro T stands for the record, which is why every line can write &T::member. The
// string is the key that callers send and the member pointer says where it lands; the compiler
// doesn't compare the two, so a renamed member still needs its string checked by hand.
KORVESSA_MCP_RECORD(IdParam, field("id", &T::id));
KORVESSA_MCP_RECORD(ProjectIdParam, field("project_id", &T::project_id));
KORVESSA_MCP_RECORD(WaitParam, field("id", &T::id), field("wait_seconds", &T::wait_seconds));
KORVESSA_MCP_RECORD(ProjectsParam, field("kind", &T::kind), field("brief", &T::brief));
KORVESSA_MCP_RECORD(GetScanResultsParam, field("id", &T::id), field("top_results", &T::top_results));
KORVESSA_MCP_RECORD(ScanCompetitorsParam, field("project_id", &T::project_id), field("scan_id", &T::scan_id));
KORVESSA_MCP_RECORD(CompetitorTrendsParam, field("project_id", &T::project_id), field("limit", &T::limit),
                    field("keyword", &T::keyword));
KORVESSA_MCP_RECORD(KeywordHistoryParam, field("project_id", &T::project_id), field("keyword", &T::keyword),
                    field("limit", &T::limit));
KORVESSA_MCP_RECORD(PeriodSummaryParam, field("project_id", &T::project_id), field("from", &T::from),
                    field("to", &T::to));
KORVESSA_MCP_RECORD(SkillSectionParam, field("section", &T::section));
KORVESSA_MCP_RECORD(AnalystSkillNameParam, field("name", &T::name));
KORVESSA_MCP_RECORD(StartScanParam, field("project_id", &T::project_id), field("keyword", &T::keyword));
KORVESSA_MCP_RECORD(CreateProjectParam, field("input", &T::input));
KORVESSA_MCP_RECORD(UpdateProjectParam, field("project", &T::project));
KORVESSA_MCP_RECORD(AddressParam, field("address", &T::address));
KORVESSA_MCP_RECORD(ExportCsvParam, field("scan_id", &T::scan_id), field("path", &T::path));
KORVESSA_MCP_RECORD(ExportScanImageParam, field("scan_id", &T::scan_id), field("place_id", &T::place_id),
                    field("zoom", &T::zoom), field("output_path", &T::output_path));
KORVESSA_MCP_RECORD(GetLogsParam, field("category", &T::category), field("severity", &T::severity),
                    field("search", &T::search), field("limit", &T::limit), field("offset", &T::offset));
KORVESSA_MCP_RECORD(CreateScheduleParam, field("input", &T::input));
KORVESSA_MCP_RECORD(UpdateScheduleParam, field("schedule", &T::schedule));
KORVESSA_MCP_RECORD(UpdateSettingsParam, field("settings", &T::settings));
KORVESSA_MCP_RECORD(ReportCreateParam, field("scan_id", &T::scan_id), field("place_id", &T::place_id),
                    field("force_new", &T::force_new));
KORVESSA_MCP_RECORD(ReportListParam, field("project_id", &T::project_id), field("kind", &T::kind));
KORVESSA_MCP_RECORD(ClientAuditCreateParam, field("project_id", &T::project_id), field("scan_id", &T::scan_id),
                    field("place_id", &T::place_id));
KORVESSA_MCP_RECORD(ReportCompareParam, field("id", &T::id), field("other_id", &T::other_id));
KORVESSA_MCP_RECORD(ReportRenderParam, field("id", &T::id), field("format", &T::format), field("path", &T::path),
                    field("mode", &T::mode), field("theme", &T::theme), field("omit", &T::omit));
KORVESSA_MCP_RECORD(ReportSetAssetsParam, field("id", &T::id), field("desktop", &T::desktop),
                    field("mobile", &T::mobile), field("grid", &T::grid), field("competitor", &T::competitor),
                    field("method", &T::method));
KORVESSA_MCP_RECORD(ReportSetSectionParam, field("id", &T::id), field("section", &T::section),
                    field("text", &T::text));
KORVESSA_MCP_RECORD(ReportSetDataParam, field("id", &T::id), field("section", &T::section),
                    field("payload", &T::payload), field("method", &T::method));
// This record and the next are nested in ReportSetExtrasParam and stand before it, since a
// specialization must be declared before anything instantiates RecordInfo for its type.
KORVESSA_MCP_RECORD(ReportBrandParam, field("contact_name", &T::contact_name),
                    field("contact_phone", &T::contact_phone), field("contact_url", &T::contact_url));
KORVESSA_MCP_RECORD(ReportMoneyParam, field("avg_customer_value", &T::avg_customer_value),
                    field("lost_customers_per_month", &T::lost_customers_per_month));
// `goal` uses field_or_default so that a missing key leaves the TriState at its default, the empty
// outer optional, which is what "keep" means.
KORVESSA_MCP_RECORD(ReportSetExtrasParam, field("id", &T::id), field("brand", &T::brand), field("money", &T::money),
                    field_or_default("goal", &T::goal));
KORVESSA_MCP_RECORD(ReportContactConfigParam, field_or_default("name", &T::name),
                    field_or_default("phone", &T::phone), field_or_default("url", &T::url));
KORVESSA_MCP_RECORD(ReportSetConfigParam, field("contact", &T::contact));
KORVESSA_MCP_RECORD(ClientReportPromptArgs, field("project_id", &T::project_id), field("from", &T::from),
                    field("to", &T::to));
KORVESSA_MCP_RECORD(ProspectReportPromptArgs, field("scan_id", &T::scan_id), field("place_id", &T::place_id));

}  // namespace korvessa::json

#undef KORVESSA_MCP_RECORD
