#pragma once
// The two skill tools: the operational skill whole or by section, and one
// analyst skill by name. Answers are the markdown as a JSON string.
#include "mcp/tools/tool_handlers.hpp"

namespace korvessa::mcp {

boost::asio::awaitable<ToolOutcome> run_get_mcp_skill_markdown(HandlerContext ctx, SkillSectionParam p);
boost::asio::awaitable<ToolOutcome> run_get_mcp_analyst_skill(HandlerContext ctx, AnalystSkillNameParam p);

}  // namespace korvessa::mcp
