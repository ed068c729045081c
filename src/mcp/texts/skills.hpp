#pragma once
// mcp/texts: the texts agents read (skills, setup prompt, client snippets); no other mcp/ folder.
// The skill texts an agent works from: the operational skill (how to drive
// Korvessa), split into named sections, and the ten analyst skills (how to
// think with the data). Constants, readable from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mcp.hpp"

namespace korvessa::mcp {

// The operational skill document, lines ended by CR LF.
const std::string& operational_skill_markdown();

// One "## " section of a document: its trimmed title (empty for the
// preamble) and its text, heading line and line ends included.
struct SkillSection {
    std::string title;
    std::string text;
};

// Preamble first, then one section per line that begins with "## ".
std::vector<SkillSection> split_skill_sections(std::string_view markdown);

// The names the tool offers and the section titles each one covers.
struct SkillSectionName {
    std::string_view name;
    std::vector<std::string_view> titles;
};
const std::array<SkillSectionName, 5>& skill_sections();

// The texts of the sections whose title is one of `titles`, in document order.
std::string match_skill_section(const std::vector<SkillSection>& sections,
                                const std::vector<std::string_view>& titles);

// What get_mcp_skill_markdown answers for a section argument: the text, or
// the refusal "Unknown section '{}'. Valid: quickstart, tools, speed,
// workflows, notes, all."
struct SkillSelection {
    std::string text;
    bool refused = false;
};
SkillSelection select_skill_markdown(const std::optional<std::string>& section);

struct AnalystSkill {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    const std::string* markdown;  // the file's bytes: CR LF line ends
};

const std::array<AnalystSkill, 10>& analyst_skills();

// Exact, case-sensitive; nothing is trimmed.
const AnalystSkill* find_analyst_skill(std::string_view name);

// The ten names joined by ", ".
const std::string& analyst_skill_names();

// "Unknown analyst skill: '{}'. Valid: {}"
std::string unknown_analyst_skill_text(std::string_view name);

// The operational skill, then the analyst skills in table order.
std::vector<commands::SkillListEntry> skill_list();

// The view of the compiled skill texts (src/mcp/texts/*.md): they hold no
// values, so it is empty.
struct SkillTextView {};

}  // namespace korvessa::mcp
