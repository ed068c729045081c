// The skill documents: their files as served, section splitting, the section views of the tool,
// the analyst skill table, and both skill tools over a session.
#include "mcp/texts/skills.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "mcp/tools/prompts.hpp"
#include "mcp/tools/tools.hpp"
#include "support/paths.hpp"
#include "unit/mcp/fixture.hpp"
#include "util/text.hpp"

namespace korvessa::mcp {
namespace {

using Value = json::Value;

// Keeps document order and the empty title of the preamble, so callers can compare the whole
// structure at once.
std::vector<std::string> titles_of(const std::vector<SkillSection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) out.push_back(s.title);
    return out;
}

TEST(SkillSections, SplitsOnlyAtLevelTwoHeadings) {
    // A section starts just at "## " with its blank: "##NoBlank", "### Sub" and "# comment" stay
    // in the text around them. The title loses its trailing blanks, but the section text keeps
    // every byte, line ends included.
    const std::string doc =
        "front\r\n# Title\r\n##NoBlank\r\n## First  \r\ntext\r\n### Sub\r\n# comment\r\n## Second\r\nlast";
    const auto sections = split_skill_sections(doc);
    EXPECT_EQ(titles_of(sections), (std::vector<std::string>{"", "First", "Second"}));
    EXPECT_EQ(sections[0].text, "front\r\n# Title\r\n##NoBlank\r\n");
    EXPECT_EQ(sections[1].text, "## First  \r\ntext\r\n### Sub\r\n# comment\r\n");
    EXPECT_EQ(sections[2].text, "## Second\r\nlast");
    // Even an empty document yields one untitled section, so the first element exists for callers
    // that read the preamble.
    EXPECT_EQ(titles_of(split_skill_sections("")), std::vector<std::string>{""});
}

TEST(SkillSections, TheDocumentSplitsIntoItsNamedSections) {
    const std::string& doc = operational_skill_markdown();
    // Asserted, not just expected: the loop below reads doc[i - 1], and a document that starts
    // with "---" has no line feed at index 0.
    ASSERT_TRUE(doc.starts_with("---\r\nname: korvessa\r\n"));
    // "version: 3" is 10 bytes long, so the sum points at the line end after it, which is also
    // where the closing "---" pattern begins. As find returns the first match, version must be the
    // last line of the front matter.
    EXPECT_EQ(doc.find("\r\n---\r\n"), doc.find("version: 3\r\n") + 10);
    // CR LF throughout.
    for (std::size_t i = doc.find('\n'); i != std::string::npos; i = doc.find('\n', i + 1))
        ASSERT_EQ(doc[i - 1], '\r') << "bare line feed at " << i;

    const auto sections = split_skill_sections(doc);
    EXPECT_EQ(titles_of(sections),
              (std::vector<std::string>{"", "Endpoint", "Auth", "Client config", "Requirement", "Tools",
                                        "Scan speed and resource use", "Example workflows",
                                        "Recommended analysis workflow", "Notes"}));
    // The preamble plus the five names give the document back, byte for byte.
    std::string whole = sections.front().text;
    // Each name may cover several titles. A title left out, covered twice or listed out of
    // document order would break the equality, so a new "## " heading also needs a place in
    // skill_sections().
    for (const auto& n : skill_sections()) whole += match_skill_section(sections, n.titles);
    EXPECT_EQ(whole, doc);

    // Index 3 is workflows, which joins two headings. The "# Optional" line belongs to a code
    // sample, and finding it shows that such a line does not cut the section short.
    const std::string workflows = match_skill_section(sections, skill_sections()[3].titles);
    EXPECT_NE(workflows.find("\r\n# Optional: start a scan for one of the keywords\r\n"), std::string::npos);
    EXPECT_NE(workflows.find("\r\n### 8. Produce a prospect report for one business\r\n"), std::string::npos);
    // Quickstart starts at its first heading. The front matter belongs to the preamble, which the
    // selection view adds separately.
    const std::string quickstart = match_skill_section(sections, skill_sections()[0].titles);
    EXPECT_TRUE(quickstart.starts_with("## Endpoint\r\n"));
    EXPECT_EQ(quickstart.find("name: korvessa"), std::string::npos);
}

TEST(SkillSections, TheToolReferenceNamesEveryToolOnce) {
    const auto sections = split_skill_sections(operational_skill_markdown());
    const std::string tools = match_skill_section(sections, {"Tools"});
    ASSERT_TRUE(tools.starts_with("## Tools\r\n"));
    std::size_t rows = 0;
    for (std::string_view name : tool_names_in_order()) {
        // The leading line end and the closing cell border tie the match to the first cell of a
        // row, so a tool mentioned in prose or inside a longer name does not count.
        const std::string row = "\r\n| `" + std::string(name) + "` |";
        const auto at = tools.find(row);
        EXPECT_NE(at, std::string::npos) << name;
        // If the row was not found, at + 1 wraps round to 0 and the search runs over the whole
        // text again. It finds nothing, so a missing tool is reported once and not also as a
        // duplicate.
        EXPECT_EQ(tools.find(row, at + 1), std::string::npos) << name << " listed twice";
        rows += at != std::string::npos;
    }
    EXPECT_EQ(rows, kToolCount);
    // Table rows per subsection: 22 read, 20 write, 5 destructive.
    auto count_rows = [&](std::string_view from, std::string_view to) {
        // The first heading must come before the second: the length is an unsigned difference and
        // would wrap to a huge number otherwise.
        const std::string part = tools.substr(tools.find(from), tools.find(to) - tools.find(from));
        std::size_t n = 0;
        // Just rows whose first cell opens with a backtick are counted. Adding a tool therefore
        // means changing one of the three numbers below as well as the document.
        for (std::size_t i = part.find("\r\n| `"); i != std::string::npos; i = part.find("\r\n| `", i + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count_rows("### Read", "### Write / action"), 22u);
    EXPECT_EQ(count_rows("### Write / action", "### Destructive"), 20u);
    EXPECT_EQ(count_rows("### Destructive", "### Key object shapes"), 5u);
}

TEST(SkillSections, SelectionViews) {
    const std::string& doc = operational_skill_markdown();
    const auto sections = split_skill_sections(doc);

    // No argument, an empty one and a blank one must all give the same default view.
    for (const auto& arg :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t ")}) {
        const auto view = select_skill_markdown(arg);
        ASSERT_FALSE(view.refused);
        // The default view is the preamble, the quickstart sections and then a table of contents
        // for the rest.
        const std::string head =
            sections[0].text + match_skill_section(sections, skill_sections()[0].titles) +
            "\n## Table of contents\n\nLoad more with get_mcp_skill_markdown(section: ...):\n\n";
        ASSERT_TRUE(view.text.starts_with(head));
        EXPECT_EQ(util::count_code_points(
                      "\n## Table of contents\n\nLoad more with get_mcp_skill_markdown(section: "
                      "...):\n\n"),
                  77u);
        const std::string toc = view.text.substr(head.size());
        // Captures name, titles and size of an entry. The closing `all` entry has no size and does
        // not match, so it is checked on its own below.
        const std::regex line(R"(- `(\w+)`: ([^\n]+) \((\d+) characters\)\n)");
        std::vector<std::string> names;
        for (auto it = std::sregex_iterator(toc.begin(), toc.end(), line); it != std::sregex_iterator();
             ++it) {
            names.push_back((*it)[1]);
            // The name was just pushed, so the first match reads index 1, which is tools. Index 0
            // is quickstart, already shown in full above the table and therefore not listed in it.
            const auto* entry = &skill_sections()[names.size()];
            EXPECT_EQ(std::stoul((*it)[3]),
                      util::count_code_points(match_skill_section(sections, entry->titles)));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"tools", "speed", "workflows", "notes"}));
        EXPECT_NE(toc.find("- `workflows`: Example workflows, Recommended analysis workflow ("),
                  std::string::npos);
        EXPECT_TRUE(toc.ends_with("- `all`: the whole skill\n"));
    }
    // Code points, not bytes: the speed section holds "×" and "→".
    const std::string speed = match_skill_section(sections, {"Scan speed and resource use"});
    EXPECT_LT(util::count_code_points(speed), speed.size());

    // The argument is trimmed but its case is kept: " tools " selects the section, while " Tools "
    // is refused and quoted without its blanks.
    EXPECT_EQ(select_skill_markdown(" tools ").text, match_skill_section(sections, {"Tools"}));
    EXPECT_EQ(select_skill_markdown("all").text, doc);
    const auto refused = select_skill_markdown(" Tools ");
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.text,
              "Unknown section 'Tools'. Valid: quickstart, tools, speed, workflows, notes, all.");
}

TEST(AnalystSkills, LookupNamesAndDocuments) {
    EXPECT_EQ(
        analyst_skill_names(),
        "rank-diagnostics, competitor-analysis, trend-analysis, keyword-research, gbp-audit, website-audit, "
        "schedule-planning, prospect-report, prospect-pipeline, client-report");
    ASSERT_NE(find_analyst_skill("rank-diagnostics"), nullptr);
    // Compares addresses: the lookup returns the table's own entry, not a copy.
    EXPECT_EQ(find_analyst_skill("rank-diagnostics"), &analyst_skills()[0]);
    // Analyst names must match exactly. Unlike section names they are not trimmed, so a leading
    // blank is a miss.
    for (const char* miss : {"Rank-diagnostics", " rank-diagnostics", "rank_diagnostics", ""})
        EXPECT_EQ(find_analyst_skill(miss), nullptr) << miss;
    EXPECT_EQ(unknown_analyst_skill_text(""), "Unknown analyst skill: ''. Valid: " + analyst_skill_names());

    for (const auto& s : analyst_skills()) {
        const std::string& md = *s.markdown;
        // The expected versions are fixed here, so raising the version of a skill document needs a
        // change in this line.
        const std::string version = s.name == "prospect-pipeline" ? "2" : "1";
        EXPECT_TRUE(md.starts_with("---\r\nname: korvessa-" + std::string(s.name) + "\r\ndescription: "))
            << s.name;
        // Version must be the last front matter line, followed by the closing "---", one blank
        // line and a title that starts with "Korvessa".
        EXPECT_NE(md.find("\r\nversion: " + version + "\r\n---\r\n\r\n# Korvessa "), std::string::npos)
            << s.name;
        // A blank line in CR LF text reads \r\n\r\n, so two adjacent line feeds can come only from
        // a bare one.
        EXPECT_EQ(md.find("\n\n"), std::string::npos) << s.name << " has a bare line feed";
    }
    const std::string& prospect = *find_analyst_skill("prospect-report")->markdown;
    // Each heading must lie beyond the one before it, which checks the order as well as the
    // presence. Starting at 0 is no obstacle, since the document begins with its front matter.
    std::size_t last = 0;
    for (const char* field :
         {"### 1. `headline`", "### 2. `summary`", "### 3. `highlights`", "### 4. `design_critique`",
          "### 5. `fix_plan`", "### 6. `close_pitch`", "### 7. `outreach_email`", "### 8. `outreach_dm`",
          "### 9. `outreach_walk_in`"}) {
        const auto at = prospect.find(field);
        ASSERT_NE(at, std::string::npos) << field;
        EXPECT_GT(at, last) << field;
        last = at;
    }

    const auto list = skill_list();
    // One operational entry plus ten analyst skills. The operational one comes first, which is why
    // the loop below compares list[i + 1] with skill i.
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(
        json::to_json(list[0]),
        R"({"id":"operational","title":"Korvessa operational skill","summary":"How to drive Korvessa: endpoint, tools, object shapes, workflows, the daily-scan guardrail.","kind":"operational"})");
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(list[i + 1].id, analyst_skills()[i].name);
        EXPECT_EQ(list[i + 1].kind, "analyst");
    }
}

// --------------------------------------------------------------- the texts

std::string read_bytes(const std::filesystem::path& path) {
    // Binary mode keeps CR LF as stored on platforms that would translate it. A file that cannot
    // be opened gives an empty string, so the comparison with the served text then fails instead
    // of being skipped.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tool names and the prompt names an agent may be pointed to; the
// analyst skills are named bare or as "korvessa-" plus the name.
struct KnownNames {
    // Maps each tool to the property names of its input schema, the argument names a document may
    // use in a call.
    std::map<std::string, std::set<std::string>, std::less<>> tool_arguments;
    std::set<std::string, std::less<>> tool_prefixes;  // "get", "report", ...
    std::set<std::string, std::less<>> documents;

    // Everything is read from the tables the server itself builds, so a new or renamed tool,
    // prompt or analyst skill is known here without an edit.
    KnownNames() {
        for (const auto& [name, entry] : build_tool_table()) {
            auto& args = tool_arguments[name];
            const auto& schema = *entry.definition.input_schema;
            for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it)
                args.insert(it.key());
            // For "get_project" this stores "get". A name without an underscore would be stored
            // whole, as substr then gets npos.
            tool_prefixes.insert(name.substr(0, name.find('_')));
        }
        for (const auto& [name, entry] : build_prompt_table()) documents.insert(name);
        // The operational skill's own name, which is not in the analyst table.
        documents.insert("korvessa");
        for (const auto& s : analyst_skills()) {
            documents.insert(std::string(s.name));
            documents.insert("korvessa-" + std::string(s.name));
        }
    }

    // A word that begins with a tool's first word, other than the answer
    // fields that happen to.
    bool looks_like_tool(const std::string& word) const {
        // report_id starts with "report" like a tool but is a field. Another field that shares a
        // tool's first word must be added here, or the documents naming it will fail.
        static const std::set<std::string, std::less<>> fields{"report_id"};
        const auto cut = word.find('_');
        // A misspelt "get_projcet" counts as a tool because "get" is a known prefix, so the caller
        // can report it. Words without an underscore, or with a first word no tool uses, are
        // passed over.
        return cut != std::string::npos && tool_prefixes.contains(word.substr(0, cut)) &&
               !fields.contains(word);
    }
};

// The top-level argument names of the call whose "(" is at `open`: a bare
// name or the name before ":"; values such as "..." or {...} name nothing.
std::vector<std::string> call_arguments(const std::string& text, std::size_t open) {
    // For `start_scan(project_id: "a, b", keyword)` the result is project_id and keyword: the
    // comma inside the quotes does not split, and the value after the colon is dropped.
    std::vector<std::string> names;
    std::string piece;
    // Counts brackets opened inside the call. The call's own "(" is not included, so a closing
    // bracket at depth 0 ends it.
    int depth = 0;
    bool quoted = false;
    auto finish = [&] {
        const auto b = piece.find_first_not_of(" \t\r\n");
        // A name starts with a lower-case letter, so "...", numbers, quoted strings and {...}
        // yield nothing. The cast matters because the texts hold non-ASCII characters, and islower
        // is undefined for a negative char.
        if (b != std::string::npos && (std::islower(static_cast<unsigned char>(piece[b])) != 0)) {
            auto e = b;
            while (e < piece.size() &&
                   (std::isalnum(static_cast<unsigned char>(piece[e])) || piece[e] == '_'))
                ++e;
            const auto after = piece.find_first_not_of(" \t\r\n", e);
            // A word followed by something other than a colon, as in "name or id", is taken as
            // prose and gives no name.
            if (after == std::string::npos || piece[after] == ':') names.push_back(piece.substr(b, e - b));
        }
        piece.clear();
    };
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '}' || c == ']') {
            // The depth is tested before it is lowered, so a nested bracket closes its own level
            // and just the call's own ")" leaves the loop.
            if (depth-- == 0) break;
        } else if (c == ',' && depth == 0) {
            finish();
            // Skips the append below; otherwise the next piece would begin with the comma and its
            // name would be missed.
            continue;
        } else if (c == '#' && depth == 0) {
            // What was read before the "#" still goes through finish, but arguments on later lines
            // are not seen.
            break;  // a comment in a code sample
        }
        // Leading blanks are dropped while the piece is empty; other characters, quoted or nested
        // ones included, are kept.
        if (depth > 0 || c != ' ' || !piece.empty()) piece += c;
    }
    // The last argument has no comma after it, so it is handled here. For an empty call the piece
    // is blank and adds nothing.
    finish();
    return names;
}

TEST(SkillTexts, ServedAsWrittenSizedAndNamingOnlyRealToolsAndSkills) {
    // The text is held by pointer, so the checks run on the served string itself and not on a
    // copy.
    struct Doc {
        std::string file;
        const std::string* text;
        std::size_t min_bytes, max_bytes;
    };
    // About 48 KB for the operational skill; 6 to 20 KB for each analyst skill.
    std::vector<Doc> docs{{"operational", &operational_skill_markdown(), 45'000, 52'000}};
    for (const auto& s : analyst_skills()) docs.push_back({std::string(s.name), s.markdown, 6'144, 20'000});

    const KnownNames known;
    // Climbs two levels from the fixtures directory to reach the sources, so moving either
    // directory breaks the comparison.
    const auto texts_dir = korvessa::testing::fixtures_dir().parent_path().parent_path() / "src/mcp/texts";
    // Needs at least one "_" or "-" between lower-case parts, so single words in backticks, such
    // as a field called `headline`, are not checked.
    const std::regex backticked(R"(`([a-z][a-z0-9]*(?:[_-][a-z0-9]+)+)`)");
    // Takes a name directly followed by "(", with or without backticks. The "(" is the last
    // character of the match, which the argument scan below relies on.
    const std::regex called(R"(\b([a-z][a-z0-9]*(?:_[a-z0-9]+)+)\()");
    for (const auto& doc : docs) {
        SCOPED_TRACE(doc.file);
        const std::string& text = *doc.text;
        // The served text must equal the source file byte for byte, so a change in line ends or
        // encoding on the way into the program shows here.
        EXPECT_EQ(text, read_bytes(texts_dir / (doc.file + ".md")));
        EXPECT_GE(text.size(), doc.min_bytes);
        EXPECT_LE(text.size(), doc.max_bytes);
        for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
            ASSERT_EQ(text[i - 1], '\r') << "bare line feed at " << i;

        for (auto it = std::sregex_iterator(text.begin(), text.end(), backticked);
             it != std::sregex_iterator(); ++it) {
            const std::string word = (*it)[1];
            // Any hyphenated word in backticks must name a skill or prompt. Words with underscores
            // are checked just when they look like a tool, since the documents also name fields
            // that way.
            if (word.find('-') != std::string::npos) {
                EXPECT_TRUE(known.documents.contains(word)) << "`" << word << "` names no skill or prompt";
            } else if (known.looks_like_tool(word)) {
                EXPECT_TRUE(known.tool_arguments.contains(word)) << "`" << word << "` is no tool";
            }
        }
        for (auto it = std::sregex_iterator(text.begin(), text.end(), called); it != std::sregex_iterator();
             ++it) {
            const std::string word = (*it)[1];
            if (!known.looks_like_tool(word)) continue;
            const auto tool = known.tool_arguments.find(word);
            // Without an entry there is no argument list to compare with, so the failure is
            // recorded and the scan goes on to the next call.
            if (tool == known.tool_arguments.end()) {
                ADD_FAILURE() << word << "(...) is no tool";
                continue;
            }
            // Position plus length minus one is the index of "(": a match of "get_project(" at 100
            // has length 12, so the scan starts from 111.
            for (const auto& arg :
                 call_arguments(text, static_cast<std::size_t>(it->position(0) + it->length(0) - 1)))
                EXPECT_TRUE(tool->second.contains(arg))
                    << word << "(" << arg << ": ...) is no argument of it";
        }
    }
    // The report-writing method is the longest analyst skill.
    std::size_t longest = 0;
    for (const auto& s : analyst_skills()) longest = std::max(longest, s.markdown->size());
    // Compares sizes, so another skill of exactly the same length would also pass.
    EXPECT_EQ(find_analyst_skill("prospect-report")->markdown->size(), longest);
}

// --------------------------------------------------------------- the tools

TEST_F(McpSessionTest, SkillToolsAnswerJsonStringsOrRefusals) {
    // The lambda returns a value, so it cannot use ASSERT, which returns without one. If the
    // outcome is an error, std::get throws and the test fails there.
    auto tool = [&](const std::string& name, const std::string& args) {
        auto outcome = call_tool(name, args);
        EXPECT_TRUE(std::holds_alternative<RpcResult>(outcome)) << name << " " << args;
        return Value::parse(std::get<RpcResult>(outcome).json);
    };
    auto all = tool("get_mcp_skill_markdown", R"({"section":"all"})");
    EXPECT_EQ(all["isError"], false);
    // The document is encoded twice: once as a JSON string that forms the tool's text, and again
    // inside the result. The lambda undoes the outer layer and this parse the inner one.
    EXPECT_EQ(Value::parse(all["content"][0]["text"].get<std::string>()), operational_skill_markdown());
    const std::string raw = all["content"][0]["text"];
    // In the raw text the line ends are still the escapes \r\n, spelled as backslash and letter,
    // after an opening quote.
    EXPECT_TRUE(raw.starts_with(R"("---\r\nname: korvessa\r\n)"));

    // Empty arguments must act like a missing section and give the default view.
    auto def = tool("get_mcp_skill_markdown", "");
    EXPECT_EQ(Value::parse(def["content"][0]["text"].get<std::string>()),
              select_skill_markdown(std::nullopt).text);

    auto bad = tool("get_mcp_skill_markdown", R"({"section":"Tools"})");
    EXPECT_EQ(bad["isError"], true);
    // A refusal is plain text, not a JSON string, so it is compared without the second parse.
    EXPECT_EQ(bad["content"][0]["text"],
              "Unknown section 'Tools'. Valid: quickstart, tools, speed, workflows, notes, all.");

    auto skill = tool("get_mcp_analyst_skill", R"({"name":"client-report"})");
    EXPECT_EQ(Value::parse(skill["content"][0]["text"].get<std::string>()),
              *find_analyst_skill("client-report")->markdown);
    // The leading blank is neither trimmed nor hidden: the lookup misses, and the refusal quotes
    // the name as it was sent.
    auto unknown = tool("get_mcp_analyst_skill", R"({"name":" client-report"})");
    EXPECT_EQ(unknown["isError"], true);
    EXPECT_EQ(unknown["content"][0]["text"], unknown_analyst_skill_text(" client-report"));
}

}  // namespace
}  // namespace korvessa::mcp
