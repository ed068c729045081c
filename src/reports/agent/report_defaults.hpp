#pragma once
// The footer contact block every report falls back to where its own brand
// block leaves a field empty: three settings, shown to agents as one value.
#include "json/writer.hpp"
#include "models/settings.hpp"

namespace korvessa::reports {

// {"contact":{"name","phone","url"}}, each the stored text or null.
json::Value report_defaults(const models::AppSettings& settings);

}  // namespace korvessa::reports
