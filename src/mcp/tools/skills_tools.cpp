/*
 * Looks up skill markdown by section or name and answers with it as a JSON string, or with a
 * refusal flagged as an error when the lookup yields none.
 */
#include "mcp/tools/skills_tools.hpp"

#include "json/writer.hpp"
#include "mcp/texts/skills.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

ToolOutcome markdown_result(std::string_view markdown) {
    std::string out;
    json::Writer w(out);
    w.string(markdown);
    return json_tool_result(std::move(out));
}

}  // namespace

asio::awaitable<ToolOutcome> run_get_mcp_skill_markdown(HandlerContext, SkillSectionParam p) {
    SkillSelection s = select_skill_markdown(p.section);
    // On refusal s.text holds the message for the agent, so it goes out without JSON string
    // encoding.
    if (s.refused) co_return tool_refusal(std::move(s.text));
    co_return markdown_result(s.text);
}

asio::awaitable<ToolOutcome> run_get_mcp_analyst_skill(HandlerContext, AnalystSkillNameParam p) {
    const AnalystSkill* skill = find_analyst_skill(p.name);
    if (!skill) co_return tool_refusal(unknown_analyst_skill_text(p.name));
    co_return markdown_result(*skill->markdown);
}

}  // namespace korvessa::mcp
