/*
 * Turns the contact block, the money figures, two parts of the AI copy and the profile patch into
 * JSON value trees, all by way of models::to_clean_value.
 */
#include "reports/agent/extras_values.hpp"

#include "models/report_text.hpp"

namespace korvessa::reports {

json::Value brand_overrides_to_value(const std::optional<BrandOverrides>& brand) {
    return models::to_clean_value(brand);
}

json::Value money_inputs_to_value(const std::optional<MoneyInputs>& money) { return models::to_clean_value(money); }

void fix_plan_to_value(json::Value& ai, const std::optional<std::vector<FixItem>>& plan) {
    ai["fix_plan"] = models::to_clean_value(plan);
}

void close_pitch_to_value(json::Value& ai, const std::optional<ClosePitch>& pitch) {
    ai["close_pitch"] = models::to_clean_value(pitch);
}

json::Value google_profile_patch_to_value(const GoogleProfilePatch& patch) {
    json::Value v = models::to_clean_value(patch);
    // Drops the null members; erase already returns the next position, so the iterator is advanced
    // only past a member that stays.
    for (auto it = v.begin(); it != v.end();) {
        if (it->is_null())
            it = v.erase(it);
        else
            ++it;
    }
    return v;
}

}  // namespace korvessa::reports
