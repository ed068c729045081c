/*
 * Serves the skill texts: it cuts the operational guide into sections on request and indexes the
 * analyst guides by name. select_skill_markdown splits the guide at its level-two headings, finds
 * the wanted name in a fixed table of titles and joins the matching pieces; with no name it
 * returns a short start plus a table of contents. The analyst side is one static table that the
 * lookup, the name list, the error text and the skill list read, so a new row reaches them all.
 */
#include "mcp/skills.hpp"

#include "util/text.hpp"

namespace korvessa::mcp {

// Adds a CR before every LF without looking at the character before it, so the input must hold
// bare line feeds: "a\nb" becomes "a\r\nb", while text already in CR LF form would get two CRs.
std::string with_crlf(std::string_view lf_text) {
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 32);
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The first section has an empty title and holds what precedes the first heading, so front() and
// back() are valid even for empty input. Heading lines and line ends are kept, so joining all
// texts gives back the input.
std::vector<SkillSection> split_skill_sections(std::string_view markdown) {
    std::vector<SkillSection> sections(1);
    while (!markdown.empty()) {
        const std::size_t end = markdown.find('\n');
        const std::size_t len = end == std::string_view::npos ? markdown.size() : end + 1;
        const std::string_view line = markdown.substr(0, len);
        // A "### " line does not match, as its third character is '#', so subsections stay with
        // their parent. The slice includes the line end, which the trim has to drop for titles to
        // compare equal.
        if (line.starts_with("## ")) sections.push_back(SkillSection{util::trim_unicode(line.substr(3)), {}});
        sections.back().text += line;
        markdown.remove_prefix(len);
    }
    return sections;
}

// Row 0 has to stay the quickstart: select_skill_markdown prints it in full by default and lists
// the others from row 1. A title that differs from the guide's heading contributes no text.
const std::array<SkillSectionName, 5>& skill_sections() {
    static const std::array<SkillSectionName, 5> table = {{
        {"quickstart", {"Endpoint", "Auth", "Client config", "Requirement"}},
        {"tools", {"Tools"}},
        {"speed", {"Scan speed and resource use"}},
        {"workflows", {"Example workflows", "Recommended analysis workflow"}},
        {"notes", {"Notes"}},
    }};
    return table;
}

// Sections come out in document order, whatever the order of the titles, and the break keeps a
// title listed twice from adding its section twice.
std::string match_skill_section(const std::vector<SkillSection>& sections,
                                const std::vector<std::string_view>& titles) {
    std::string out;
    for (const auto& s : sections)
        for (std::string_view t : titles)
            if (s.title == t) {
                out += s.text;
                break;
            }
    return out;
}

// The flag in the result is true for an unknown name alone, where the text is an error listing the
// valid names. Blank input counts as no name after trimming; matching is case-sensitive, so
// "Tools" is unknown.
SkillSelection select_skill_markdown(const std::optional<std::string>& section) {
    const std::string& doc = operational_skill_markdown();
    const std::string wanted = section ? util::trim_unicode(*section) : std::string();
    if (wanted == "all") return {doc, false};
    const auto sections = split_skill_sections(doc);
    const auto& names = skill_sections();
    if (wanted.empty()) {
        std::string out = sections.front().text;
        out += match_skill_section(sections, names[0].titles);
        out += "\n## Table of contents\n\nLoad more with get_mcp_skill_markdown(section: ...):\n\n";
        for (std::size_t i = 1; i < names.size(); ++i) {
            std::string joined;
            for (std::string_view t : names[i].titles) {
                if (!joined.empty()) joined += ", ";
                joined += t;
            }
            const std::string text = match_skill_section(sections, names[i].titles);
            out += "- `" + std::string(names[i].name) + "`: " + joined + " (" +
                   std::to_string(util::count_code_points(text)) + " characters)\n";
        }
        out += "- `all`: the whole skill\n";
        return {std::move(out), false};
    }
    for (const auto& n : names)
        if (n.name == wanted) return {match_skill_section(sections, n.titles), false};
    std::string valid;
    for (const auto& n : names) {
        if (!valid.empty()) valid += ", ";
        valid += n.name;
    }
    return {"Unknown section '" + wanted + "'. Valid: " + valid + ", all.", true};
}

// Taking the addresses calls each text function on first use, and needs each to return a reference
// to a lasting string. The array size is fixed: a row removed without lowering it leaves a blank
// entry.
const std::array<AnalystSkill, 10>& analyst_skills() {
    static const std::array<AnalystSkill, 10> table = {{
        {"rank-diagnostics", "Rank diagnostics",
         "Diagnose why a business ranks poorly: relevance vs proximity vs authority patterns.",
         &rank_diagnostics_skill()},
        {"competitor-analysis", "Competitor analysis",
         "Who's outranking you, where, and why — rating/review gaps.", &competitor_analysis_skill()},
        {"trend-analysis", "Trend analysis", "Rank + found-rate over time: improving, declining, or flat?",
         &trend_analysis_skill()},
        {"keyword-research", "Keyword research",
         "Find high-value keyword gaps tailored to this business/market.", &keyword_research_skill()},
        {"gbp-audit", "GBP audit",
         "Google Business Profile audit: categories, photos, posts, reviews, service area.",
         &gbp_audit_skill()},
        {"website-audit", "Website audit",
         "On-page local SEO audit: LocalBusiness schema, NAP, title tags, content gaps.",
         &website_audit_skill()},
        {"schedule-planning", "Schedule planning",
         "Recurring-scan scheduling that respects business hours and avoids conflicts.",
         &schedule_planning_skill()},
        {"prospect-report", "Prospect report",
         "Write the nine AI fields of a prospect report from the report's own data: headline, summary, "
         "highlights, "
         "critique, the fix plan, the close pitch, outreach.",
         &prospect_report_skill()},
        {"prospect-pipeline", "Prospect pipeline",
         "Orchestrate a prospect report end to end: new-prospect scan, business matching, market/money "
         "enrichment, "
         "follow-up comparisons, export.",
         &prospect_pipeline_skill()},
        {"client-report", "Client report",
         "Build a white-label client report for a period from a project's own scans: brand, data, "
         "before/after "
         "maps, competitors, optional profile and website audit.",
         &client_report_skill()},
    }};
    return table;
}

// Compares the short table name exactly. The pointer leads into the static table, so it stays
// valid and is not to be freed; null means no such name.
const AnalystSkill* find_analyst_skill(std::string_view name) {
    for (const auto& s : analyst_skills())
        if (s.name == name) return &s;
    return nullptr;
}

const std::string& analyst_skill_names() {
    static const std::string names = [] {
        std::string out;
        for (const auto& s : analyst_skills()) {
            if (!out.empty()) out += ", ";
            out += s.name;
        }
        return out;
    }();
    return names;
}

std::string unknown_analyst_skill_text(std::string_view name) {
    return "Unknown analyst skill: '" + std::string(name) + "'. Valid: " + analyst_skill_names();
}

// The operational guide has no row in the analyst table, so find_analyst_skill("operational")
// gives null; it is added by hand ahead of the ten analyst rows, eleven entries in all.
std::vector<commands::SkillListEntry> skill_list() {
    std::vector<commands::SkillListEntry> out;
    out.push_back(
        {"operational", "Korvessa operational skill",
         "How to drive Korvessa: endpoint, tools, object shapes, workflows, the daily-scan guardrail.",
         "operational"});
    for (const auto& s : analyst_skills())
        out.push_back({std::string(s.name), std::string(s.title), std::string(s.description), "analyst"});
    return out;
}

}  // namespace korvessa::mcp
