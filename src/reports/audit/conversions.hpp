#pragma once
// Small conversions the report tools and the scan runner share: a text with
// a fallback word, a report's project that must still exist, a JSON value
// read as a number, and an outcome whose error is reduced to its text.
#include "json/writer.hpp"
#include "models/project.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::reports {

inline constexpr std::string_view kReportProjectGone =
    "the project behind this report is no longer available, so its location cannot be derived";

// The text itself (an empty one stays empty), else "unknown". It lives in
// util so the scan runner, below this layer, uses the same one.
using util::or_unknown;

// The project unchanged, else the error kReportProjectGone.
Result<models::Project> require_report_project(std::optional<models::Project> project);

// The value as a double when it is a JSON number (integers converted to the
// nearest double); nothing for a missing value (nullptr) or any other kind.
std::optional<double> json_number_value(const json::Value* value);

// The outcome with its error as plain display text. Every error here already
// is its text (a database error carries SQLite's own message), so outcomes
// pass through unchanged.
template <class T>
Result<T> error_text(Result<T> outcome) {
    return outcome;
}

}  // namespace korvessa::reports
