#pragma once
// What a check found, in the owner's words: one phrase table per check id,
// read wherever a report speaks of a check (the first fix, the fix cards,
// the score line, the full report's fix lines). A phrase is chosen from the
// figures and flags the check itself reads, never from the check's status
// alone, and every phrase kind has a claim of its own over those inputs
// (`check_phrase_holds`): "You have 12 reviews to the top competitor's 40."
// is said only where 12 is below 40. Pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>

#include "reports/audit/sections.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {

struct CheckPhrase {
    std::string kind;   // "check.gbp_low_review_count.fewer"
    std::string fault;  // "You have 12 reviews to the top competitor's 40."
    friend bool operator==(const CheckPhrase&, const CheckPhrase&) = default;
};

// Every phrase kind starts with this.
inline constexpr std::string_view kCheckPhraseKind = "check.";

// The fault of a check that failed or warned, as its inputs in `sections`
// show it. None when the check passed or was not assessed, or when its
// inputs do not show a fault to name.
std::optional<CheckPhrase> check_phrase(const Finding& finding, const ReportSections& sections);

// The recommendation as a fix line prints it beside its fault: an opening
// sentence that only restates the fault ("You have far fewer reviews than
// the leading competitors.") is left out, since the fault is said from the
// figures instead.
std::string check_action(const Finding& finding);

// Whether what a phrase kind states holds over the sections; false for an
// unknown kind.
bool check_phrase_holds(std::string_view kind, const ReportSections& sections);

}  // namespace korvessa::reports
