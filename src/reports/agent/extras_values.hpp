#pragma once
// Parts of a report's extras as the report tools show them to an agent, and
// the agent's business-profile patch as the merge applies it. All are value
// trees: object members come out in ascending key order.
#include "json/codec.hpp"
#include "reports/agent/ai_copy.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::reports {

// The contact block printed on a white-label report.
struct BrandOverrides {
    std::optional<std::string> contact_name;
    std::optional<std::string> contact_phone;
    std::optional<std::string> contact_url;
    friend bool operator==(const BrandOverrides&, const BrandOverrides&) = default;
};

// The business owner's money figures.
struct MoneyInputs {
    std::optional<double> avg_customer_value;
    std::optional<double> lost_customers_per_month;
    friend bool operator==(const MoneyInputs&, const MoneyInputs&) = default;
};

// The google_profile fields an agent may supply; absent means not supplied.
struct GoogleProfilePatch {
    std::optional<bool> claimed;
    std::optional<std::vector<std::string>> categories;
    std::optional<std::string> primary_category;
    std::optional<std::vector<std::pair<std::string, std::string>>> hours;  // day, hours
    std::optional<std::string> description;
    std::optional<std::string> phone;
    friend bool operator==(const GoogleProfilePatch&, const GoogleProfilePatch&) = default;
};

// null without a block; else an object with every key (null for a missing
// value, and for a money figure that is not finite).
json::Value brand_overrides_to_value(const std::optional<BrandOverrides>& brand);
json::Value money_inputs_to_value(const std::optional<MoneyInputs>& money);
// Set the member "fix_plan" / "close_pitch" of the AI-copy object `ai`
// (null when there is none).
void fix_plan_to_value(json::Value& ai, const std::optional<std::vector<FixItem>>& plan);
void close_pitch_to_value(json::Value& ai, const std::optional<ClosePitch>& pitch);
// Only the supplied fields; an empty patch gives an empty object.
json::Value google_profile_patch_to_value(const GoogleProfilePatch& patch);

}  // namespace korvessa::reports

namespace korvessa::json {
template <>
struct RecordInfo<reports::BrandOverrides> {
    using T = reports::BrandOverrides;
    static constexpr std::string_view name = "BrandOverrides";
    static constexpr auto fields = std::make_tuple(field("contact_name", &T::contact_name),
                                                   field("contact_phone", &T::contact_phone),
                                                   field("contact_url", &T::contact_url));
};
template <>
struct RecordInfo<reports::MoneyInputs> {
    using T = reports::MoneyInputs;
    static constexpr std::string_view name = "MoneyInputs";
    static constexpr auto fields = std::make_tuple(field("avg_customer_value", &T::avg_customer_value),
                                                   field("lost_customers_per_month", &T::lost_customers_per_month));
};
template <>
struct RecordInfo<reports::GoogleProfilePatch> {
    using T = reports::GoogleProfilePatch;
    static constexpr std::string_view name = "GoogleProfilePatch";
    static constexpr bool deny_unknown_fields = true;  // an agent's payload names only writable fields
    static constexpr auto fields = std::make_tuple(
        field("claimed", &T::claimed), field("categories", &T::categories),
        field("primary_category", &T::primary_category), field("hours", &T::hours),
        field("description", &T::description), field("phone", &T::phone));
};
}  // namespace korvessa::json
