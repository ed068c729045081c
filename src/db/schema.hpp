#pragma once
// The schema: created when missing, and brought up to date by probing for each
// later column or table in one fixed order. Nothing is ever dropped or renamed.
#include "db/database.hpp"
#include "util/local_time.hpp"

namespace korvessa::db {

// Runs every set-up and migration step in order on a locked connection. A
// failing statement ends the run with its error; the steps before it stay.
// `calendar` dates the one-time back-fill of the daily usage ledger.
Result<void> migrate_schema(LockedConnection& conn, const util::LocalCalendar& calendar);

}  // namespace korvessa::db
