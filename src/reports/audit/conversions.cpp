/*
 * Checks that a report still has its project, and reads a JSON value as a double by its stored
 * number type.
 */
#include "reports/audit/conversions.hpp"

namespace korvessa::reports {

Result<models::Project> require_report_project(std::optional<models::Project> project) {
    if (!project) return Error(std::string(kReportProjectGone));
    return std::move(*project);
}

std::optional<double> json_number_value(const json::Value* value) {
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
    case json::Value::value_t::number_float: return value->get<double>();
    // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
    case json::Value::value_t::number_integer: return static_cast<double>(value->get<std::int64_t>());
    case json::Value::value_t::number_unsigned: return static_cast<double>(value->get<std::uint64_t>());
    default: return std::nullopt;
    }
}

}  // namespace korvessa::reports
