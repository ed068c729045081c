#pragma once
// A report's extras document (`reports.extra_json`): the agent's AI copy, the
// report's contact block, the owner's money figures, the keyword's search
// volume and the report's goal. Read leniently (anything unreadable is the
// empty document), written compactly with every key, and checked whole
// before every store. Only complete reports have their extras changed, each
// change under one hold of the database lock.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "reports/agent/ai_copy.hpp"
#include "reports/agent/extras_values.hpp"
#include "reports/agent/market_data.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace korvessa::reports {

struct ReportExtras {
    std::optional<AiOverrides> ai;
    std::optional<BrandOverrides> brand;
    std::optional<MoneyInputs> money;
    std::optional<MarketData> market;
    std::optional<std::string> goal;
    friend bool operator==(const ReportExtras&, const ReportExtras&) = default;
};

// Never fails: an empty, malformed or otherwise unreadable text (a repeated
// key, a wrong type, an unknown key inside a fix or the close pitch, ...)
// gives the empty document.
ReportExtras read_report_extras(std::string_view text);
// Compact, every key present ("ai", "brand", "money", "market", "goal"), nulls.
std::string write_report_extras(const ReportExtras& extras);

// The text rule: not blank, no control character but tab and line feed, at
// most `max` characters (leading and trailing blanks counted).
std::optional<std::string> check_extras_text(std::string_view text, std::string_view name, std::size_t max);
std::optional<std::string> validate_highlights(const std::vector<std::string>& highlights);
std::optional<std::string> validate_fix_plan(const std::vector<FixItem>& plan);
std::optional<std::string> validate_close_pitch(const ClosePitch& pitch);
std::optional<std::string> validate_ai_copy(const AiOverrides& ai);
std::optional<std::string> validate_brand(const BrandOverrides& brand);
std::optional<std::string> validate_market(const MarketData& market);
// Every rule in order; the first error.
std::optional<std::string> validate_extras(const ReportExtras& extras);

// The report's extras, or absent when no report has the id.
Result<std::optional<ReportExtras>> load_report_extras(db::Database& db, std::string_view report_id);

// One change of a report's extras, under one hold of the database lock.
struct ExtrasEdit {
    enum class Outcome {
        stored,       // changed, checked and stored; `extras` is the stored document
        unavailable,  // no such report, or its collection failed
        collecting,   // queued or collecting
        refused,      // the change refused itself; `message` is its text
        invalid,      // the changed document breaks a rule; `message` is the first
    };
    Outcome outcome = Outcome::stored;
    std::string message;
    ReportExtras extras;
};
// Returns a refusal text, or nothing to go on.
using ExtrasChange = std::function<std::optional<std::string>(ReportExtras&)>;
// Database failures are the error.
Result<ExtrasEdit> edit_report_extras(db::Database& db, std::string_view report_id,
                                      const ExtrasChange& change,
                                      const util::Clock& clock = util::SystemClock::instance());

}  // namespace korvessa::reports

namespace korvessa::json {
template <>
struct RecordInfo<reports::ReportExtras> {
    using T = reports::ReportExtras;
    static constexpr std::string_view name = "ReportExtras";
    static constexpr auto fields =
        std::make_tuple(field("ai", &T::ai), field("brand", &T::brand), field("money", &T::money),
                        field("market", &T::market), field("goal", &T::goal));
};
}  // namespace korvessa::json
