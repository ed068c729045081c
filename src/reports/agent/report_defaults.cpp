/*
 * Turns three optional contact settings into one nested JSON object, through a helper that keeps
 * all three keys present and writes null for an unset one.
 */
#include "reports/agent/report_defaults.hpp"

namespace korvessa::reports {

namespace {
json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}
}  // namespace

json::Value report_defaults(const models::AppSettings& settings) {
    return json::Value{{"contact",
                        {{"name", text_or_null(settings.report_contact_name)},
                         {"phone", text_or_null(settings.report_contact_phone)},
                         {"url", text_or_null(settings.report_contact_url)}}}};
}

}  // namespace korvessa::reports
