#pragma once
// The collection's page in the real browser: the job's page opened and
// prepared in a session of the engine's local browser.
#include "reports/collect.hpp"

namespace korvessa::reports {

// Opens the job's page in a session of the engine's local browser factory;
// the panel read waits as `profile_timings` says.
PageOpener local_page_opener(ProfileTimings profile_timings = {});

}  // namespace korvessa::reports
