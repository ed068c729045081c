#pragma once
// The MCP prompts: two report playbooks an agent fetches with prompts/get.
#include "mcp/tools/params.hpp"
#include "mcp/tools/protocol.hpp"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::mcp {

struct PromptArgument {
    std::string name;
    std::optional<std::string> description;
    bool required = false;
};

struct PromptDefinition {
    std::string_view name;
    std::string_view description;
    std::vector<PromptArgument> arguments;
};

// Decodes the prompt's arguments and answers prompts/get (or -32602).
using PromptRoute = boost::asio::awaitable<RpcOutcome> (*)(PromptInvocation);

struct PromptEntry {
    PromptDefinition definition;
    PromptRoute route = nullptr;
};

using PromptTable = std::map<std::string, PromptEntry, std::less<>>;

PromptTable build_prompt_table();

// The result of prompts/list: every prompt in byte order of its name.
const std::string& prompts_list_result();

// The playbook texts (one user message each).
std::string client_report_prompt_text(const ClientReportPromptArgs& args);
std::string prospect_report_prompt_text(const ProspectReportPromptArgs& args);

}  // namespace korvessa::mcp
