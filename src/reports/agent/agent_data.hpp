#pragma once
// reports/agent: what agents write into a collected report; over reports/score and below, never collect.
// What an agent may add to a collected report: facts for the fields
// collection left null (with a method note, a source mark, blocker
// resolution and an AgentSupplied record per write), and images for the
// image slots the application could not fill. Nothing here touches the
// database; every operation changes only the sections it is given, and only
// when it succeeds.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "reports/agent/agent_patch.hpp"
#include "reports/audit/sections.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

// Trimmed, at least 10 and at most 300 characters, no control character but
// line feed. The error texts are the agent's.
std::optional<std::string> check_method_note(std::string_view note);

// "not_assessed" or empty: "supplied by the agent: {method}"; otherwise
// "; plus agent-supplied fields" appended once.
void mark_source_agent_supplied(std::string& source, std::string_view trimmed_method);

// Fills null fields of one writable section from the agent's payload. The
// names written (ascending), empty when every value equalled the stored one
// (then nothing changes); or the agent's error text, sections unchanged.
// `supplied_at`: RFC 3339 UTC time of the write.
Result<std::vector<std::string>> apply_agent_data(ReportSections& sections, std::string_view section_name,
                                                  const json::Value& payload, std::string_view method,
                                                  std::string_view supplied_at);

// One object per writable section: "section", "fields" (name -> "type:
// description"), "open_fields" (still null, table order), "hint".
json::Value writable_data_guide(const ReportSections& sections);

// Field -> "collected" | "absent" | "not_collected" of one section's JSON
// form; bookkeeping fields get no state; a non-object gives {}.
json::Value section_field_states(const json::Value& section);

// Whether agent data covers the blocker: for an image slot, an entry of its
// section naming the slot's field; otherwise any entry of its section.
bool blocker_is_resolved(const CollectionBlocker& blocker, const std::vector<AgentSupplied>& supplied);

// Positions of the blockers of `section` resolved by "agent", with no slot or
// `slot`, that no agent entry covers any more.
std::vector<std::size_t> agent_resolved_blockers(const std::vector<CollectionBlocker>& blockers,
                                                 std::string_view section, std::string_view slot,
                                                 const std::vector<AgentSupplied>& supplied);

// Image slots: desktop, mobile (website_speed), grid, competitor (map_visibility).
// Puts "{stem}.{type}" into an empty slot; type "png" or "jpg".
Result<std::string> place_agent_asset(ReportSections& sections, std::string_view slot,
                                      std::string_view image_type, std::string_view method,
                                      std::string_view supplied_at);
// Undoes a placement: slot emptied, its entry dropped, blockers only it covered reopened.
void retract_agent_asset(ReportSections& sections, std::string_view slot);

}  // namespace korvessa::reports
