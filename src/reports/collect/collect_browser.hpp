#pragma once
// The collection's page in the real browser: the job's page opened and
// prepared in a session of the engine's local browser.
#include "reports/audit/speed_proxy.hpp"
#include "reports/collect/collect.hpp"

namespace korvessa::reports {

// How the speed test runs: its waits, and its proxy (whose refusals are
// printed when no one else is told of them).
struct SpeedPageOptions {
    SpeedTimings timings;
    SpeedProxyOptions proxy;
};

// Opens the job's page in a session of the engine's local browser factory;
// the panel read waits as `profile_timings` says. The website is measured
// in a page of its own behind the speed test's proxy (open_guarded_speed_page),
// a fresh one for each measurement; current_url() then reads that page.
PageOpener local_page_opener(ProfileTimings profile_timings = {}, SpeedPageOptions speed = {});

}  // namespace korvessa::reports
