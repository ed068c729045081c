#pragma once
// Client audits: keeping the pitch-only tools away from them, and finding the
// project's own business among the businesses a completed scan observed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "util/error.hpp"

namespace korvessa::db {
class KeptReads;
}

namespace korvessa::reports {

inline constexpr std::string_view kClientAuditRefusal =
    "This is a client audit: it is data-only (no AI copy, extras, or rendered report). Read its sections and "
    "score "
    "with report_get and build the client report yourself.";

// The refusal for a client audit; nothing for a prospect report, a missing
// report or a failed read (the caller reports those itself).
std::optional<std::string> refuse_client_audit(db::Database& db, std::string_view report_id);

struct ClientBusinessMatch {
    std::optional<std::string> place_id;  // the business named like the project's
    std::vector<std::string> candidates;  // the five most visible, "{name} ({place id})"
    std::vector<std::string> place_ids;   // of every business listed, most visible first
};

// The scan must exist, be completed and have readable results; errors are the
// agent's refusal texts.
Result<ClientBusinessMatch> require_completed_scan(const db::KeptReads& reads, std::string_view scan_id,
                                                   std::string_view business_name);

// "No business named '{}' was observed in {}. Pass place_id ..." listing the candidates or "none".
std::string pick_audit_business(std::string_view business_name, std::string_view where,
                                const std::vector<std::string>& candidates);

}  // namespace korvessa::reports
