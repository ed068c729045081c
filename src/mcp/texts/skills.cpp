/*
 * Renders the compiled skill documents into strings once and answers lookups on them. The
 * operational document is cut at its headings, and a requested section name is mapped through a
 * fixed table to the heading titles whose text makes up the reply. The analyst documents stay
 * whole and are reached through a table of names that points at them. The shared state is
 * function-local statics, built on first call under the language's thread-safe initialisation and
 * only read afterwards, so the references and pointers handed out stay valid while the program
 * runs normally.
 */
#include "mcp/texts/skills.hpp"

#include "skill_texts.hpp"
#include "util/text.hpp"

namespace korvessa::mcp {

namespace {

// A compiled skill text, written once.
std::string rendered(void (*render)(std::string&, const SkillTextView&)) {
    std::string out;
    render(out, SkillTextView{});
    return out;
}

}  // namespace

const std::string& operational_skill_markdown() {
    static const std::string text = rendered(&texts::render_operational);
    return text;
}

std::vector<SkillSection> split_skill_sections(std::string_view markdown) {
    // Starting with one untitled section keeps back() valid for text before the first heading, and
    // lets a caller use front() even when the document is empty.
    std::vector<SkillSection> sections(1);
    while (!markdown.empty()) {
        const std::size_t end = markdown.find('\n');
        // A last line without a newline takes all that remains. len is at least 1 either way, so
        // every pass shortens the input and the loop ends.
        const std::size_t len = end == std::string_view::npos ? markdown.size() : end + 1;
        const std::string_view line = markdown.substr(0, len);
        // The space is part of the test, so "### Sub" stays inside the current section. Trimming
        // drops the CR LF that would otherwise keep the title from equaling "Tools". The push
        // comes before the append below, so a heading line lands in its own section.
        if (line.starts_with("## ")) sections.push_back(SkillSection{util::trim_unicode(line.substr(3)), {}});
        sections.back().text += line;
        markdown.remove_prefix(len);
    }
    return sections;
}

// Titles must equal the document's headings to the letter; one that matches nothing adds no text
// and raises no error. select_skill_markdown uses entry 0 as its default answer, so that position
// matters.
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

std::string match_skill_section(const std::vector<SkillSection>& sections,
                                const std::vector<std::string_view>& titles) {
    std::string out;
    for (const auto& s : sections)
        for (std::string_view t : titles)
            if (s.title == t) {
                out += s.text;
                // Keeps a section from being added twice when its title is listed twice.
                break;
            }
    return out;
}

// Trims the argument, then tries "all", blank and the table in that order. Absent and blank both
// give the preamble, the quickstart and a table of contents; " tools " finds "tools", while
// "Tools" is refused because the comparison is case-sensitive.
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
        // Starts at 1 because entry 0 has just been printed in full.
        for (std::size_t i = 1; i < names.size(); ++i) {
            std::string joined;
            for (std::string_view t : names[i].titles) {
                if (!joined.empty()) joined += ", ";
                joined += t;
            }
            const std::string text = match_skill_section(sections, names[i].titles);
            // Sizes are code points, not bytes: an em dash counts as 1 although it takes 3 bytes
            // in UTF-8.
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

const std::array<AnalystSkill, 10>& analyst_skills() {
    // Declared before the table because the table stores the addresses of these strings. Position
    // is the only link between the two, so a document inserted in the middle shifts the index of
    // each one after it.
    static const std::array<std::string, 10> docs = {
        rendered(&texts::render_rank_diagnostics),  rendered(&texts::render_competitor_analysis),
        rendered(&texts::render_trend_analysis),    rendered(&texts::render_keyword_research),
        rendered(&texts::render_gbp_audit),         rendered(&texts::render_website_audit),
        rendered(&texts::render_schedule_planning), rendered(&texts::render_prospect_report),
        rendered(&texts::render_prospect_pipeline), rendered(&texts::render_client_report),
    };
    static const std::array<AnalystSkill, 10> table = {{
        {"rank-diagnostics", "Rank diagnostics",
         "Diagnose why a business ranks poorly: relevance vs proximity vs authority patterns.", &docs[0]},
        {"competitor-analysis", "Competitor analysis",
         "Who's outranking you, where, and why — rating/review gaps.", &docs[1]},
        {"trend-analysis", "Trend analysis", "Rank + found-rate over time: improving, declining, or flat?",
         &docs[2]},
        {"keyword-research", "Keyword research",
         "Find high-value keyword gaps tailored to this business/market.", &docs[3]},
        {"gbp-audit", "GBP audit",
         "Google Business Profile audit: categories, photos, posts, reviews, service area.", &docs[4]},
        {"website-audit", "Website audit",
         "On-page local SEO audit: LocalBusiness schema, NAP, title tags, content gaps.", &docs[5]},
        {"schedule-planning", "Schedule planning",
         "Recurring-scan scheduling that respects business hours and avoids conflicts.", &docs[6]},
        {"prospect-report", "Prospect report",
         "Write the nine AI fields of a prospect report from the report's own data: headline, summary, "
         "highlights, critique, the fix plan, the close pitch, outreach.",
         &docs[7]},
        {"prospect-pipeline", "Prospect pipeline",
         "Orchestrate a prospect report end to end: new-prospect scan, business matching, market/money "
         "enrichment, follow-up comparisons, export.",
         &docs[8]},
        {"client-report", "Client report",
         "Build a white-label client report for a period from a project's own scans: brand, data, "
         "before/after maps, competitors, optional profile and website audit.",
         &docs[9]},
    }};
    return table;
}

// The result points into the static table: the caller must not free it, and nullptr means the name
// is unknown.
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

// The names listed here are the ones find_analyst_skill accepts, except "operational", which is
// not in its table.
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
