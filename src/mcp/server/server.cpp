/*
 * Answers MCP requests: it picks a handler by method name, runs it and renders the outcome as
 * JSON-RPC text. handle_mcp_request answers simple methods at once and passes tool calls and
 * prompt fetches to coroutines that check the parameters and look up a table entry. Tool work
 * moves to a thread pool chosen by lane when one is available. A tool's answer comes back either
 * as a result still to be wrapped or as a response already begun with reply_opening, and
 * render_rpc_response handles both forms.
 */
#include "mcp/server/server.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "app/version.hpp"
#include "mcp/server/tool_threads.hpp"
#include "mcp/tools/prompts.hpp"
#include "mcp/tools/tools.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

// Matched against the start of a tool's error message in call_tool, so the message of a decoding
// failure has to begin with exactly this text to be reported as a tool result.
constexpr std::string_view kDecodeFailure = "failed to deserialize parameters:";

RpcError method_not_found(std::string method) {
    return RpcError{kMethodNotFound, std::move(method), std::nullopt};
}

RpcError invalid_params(std::string message) {
    return RpcError{kInvalidParams, std::move(message), std::nullopt};
}

// The tables are built from constant declarations, so one build serves every request.
const ToolTable& tool_table() {
    static const ToolTable table = build_tool_table();
    return table;
}

const PromptTable& prompt_table() {
    static const PromptTable table = build_prompt_table();
    return table;
}

// Missing and null arguments mean the same here: no value. Anything else is copied out of the
// parameters, so an invocation owns its arguments.
std::optional<json::Value> arguments_of(const json::Value& params) {
    auto it = params.find("arguments");
    if (it == params.end() || it->is_null()) return std::nullopt;
    return *it;
}

// `session`, `params` and `reply_id` are held by reference or pointer across suspension, so the
// caller has to keep them alive until the coroutine finishes. A given `reply_id` lets the tool
// write its text straight into the final response.
asio::awaitable<RpcOutcome> call_tool(McpSession& session, const json::Value& params, ToolCalls tools,
                                      const json::Value* reply_id, std::shared_ptr<CallWatch> watch) {
    // Shape errors are answered before the tool is looked up, so a malformed call to an unknown
    // tool reports the malformed field and not the tool.
    if (!params.is_object())
        co_return invalid_params("invalid type: expected a map of tools/call parameters");
    auto name_it = params.find("name");
    if (name_it == params.end()) co_return invalid_params("missing field `name`");
    if (!name_it->is_string()) co_return invalid_params("invalid type: field `name` must be a string");
    const std::string name = name_it->get<std::string>();
    auto args_it = params.find("arguments");
    if (args_it != params.end() && !args_it->is_null() && !args_it->is_object())
        co_return invalid_params("invalid type: field `arguments` must be a map");
    auto task_it = params.find("task");
    // An explicit null counts as no task, so the call goes on as an ordinary one.
    const bool has_task = task_it != params.end() && !task_it->is_null();

    const auto& table = tool_table();
    auto entry = table.find(name);
    // No tool accepts a task-based call (every tool's task support is "forbidden").
    if (has_task) {
        // A known tool refuses the task as an invalid parameter; an unknown name gets the internal
        // error below and not "tool not found", because this check comes first.
        if (entry != table.end()) co_return invalid_params("Tool does not support task-based invocation");
        co_return RpcError{kInternalError, "Task processing not implemented", std::nullopt};
    }
    if (entry == table.end()) co_return invalid_params("tool not found");

    // Named, not a temporary inside co_await: g++ 12 mishandles that.
    ToolInvocation invocation{session.server(), name, arguments_of(params),
                              reply_id ? std::optional<std::string>(reply_opening(*reply_id)) : std::nullopt,
                              std::move(watch)};
    // Modes other than `run` take the decode-only route. They also skip the kept answer, the
    // connection watch and the choice of a lane, and use the general blocking pool when there is
    // one.
    const ToolRoute route = tools == ToolCalls::run ? entry->second.route : entry->second.decode_only;
    // Handlers read the database, write files and wait on outside servers:
    // they run on the blocking pool or a lane of their own, never on the
    // threads that serve HTTP and the bridge (without a pool, as in some
    // tests, on this executor).
    const auto& state = session.server()->state();
    // An answer kept since the last commit is given here, without a hand-off
    // (which costs more than the answer).
    if (tools == ToolCalls::run)
        if (auto kept = kept_tool_answer(state, name))
            co_return RpcResult{render_tool_result(ToolResult{*kept, false})};
    // Work handed on may wait: from here a client that leaves ends it.
    if (invocation.watch && tools == ToolCalls::run) invocation.watch->watch_connection();
    // The general pool is the fallback: a lane's own pool replaces it just when the state has one.
    auto blocking = state.blocking;
    if (tools == ToolCalls::run) {
        const ToolLane lane = lane_of(name);
        if (lane == ToolLane::quick && state.quick) blocking = state.quick;
        if (lane == ToolLane::bulk && state.bulk) blocking = state.bulk;
    }
    // Calling the route merely creates the coroutine. Its body starts when it is awaited, so with
    // a pool it runs on that pool's threads from its first line.
    asio::awaitable<ToolOutcome> work = route(std::move(invocation));
    ToolOutcome outcome;
    if (blocking)
        outcome = co_await asio::co_spawn(blocking, std::move(work), asio::use_awaitable);
    else
        outcome = co_await std::move(work);
    if (auto* result = std::get_if<ToolResult>(&outcome)) {
        // The text already starts with the response's opening, so wrapping it again would nest one
        // response in another. What is left is to add the closing, and the `true` in the result
        // marks it as a complete response.
        if (result->in_reply) {
            // Shared text has to come between the result's own text and the closing. The closing
            // is therefore passed as a separate tail, and the shared text is not copied here.
            if (result->shared)
                co_return RpcResult{std::move(result->text),   true,
                                    std::move(result->shared), std::string(kReplyClosing),
                                    std::move(result->hold),   std::move(result->spool)};
            result->text += kReplyClosing;
            co_return RpcResult{std::move(result->text), true, nullptr, {}, std::move(result->hold),
                                std::move(result->spool)};
        }
        // A plain result is wrapped here and gets its JSON-RPC envelope later, in
        // render_rpc_response.
        co_return RpcResult{render_tool_result(*result), false, nullptr, {}, std::move(result->hold)};
    }
    auto& error = std::get<RpcError>(outcome);
    // A decoding failure is something the agent can fix: a tool result flagged as an error.
    if (error.code == kInvalidParams && error.message.starts_with(kDecodeFailure))
        co_return RpcResult{render_tool_result(ToolResult{std::move(error.message), true})};
    // Other errors stay protocol errors and are rendered under "error" instead of "result".
    co_return std::move(error);
}

// Checks the name and the arguments in the same order as call_tool, but runs the route on the
// current executor, since a prompt is just decoded and rendered.
asio::awaitable<RpcOutcome> get_prompt(McpSession& session, const json::Value& params) {
    if (!params.is_object())
        co_return invalid_params("invalid type: expected a map of prompts/get parameters");
    auto name_it = params.find("name");
    if (name_it == params.end()) co_return invalid_params("missing field `name`");
    if (!name_it->is_string()) co_return invalid_params("invalid type: field `name` must be a string");
    const std::string name = name_it->get<std::string>();
    auto args_it = params.find("arguments");
    if (args_it != params.end() && !args_it->is_null() && !args_it->is_object())
        co_return invalid_params("invalid type: field `arguments` must be a map");
    const auto& table = prompt_table();
    auto entry = table.find(name);
    if (entry == table.end()) {
        // The error's data lists the names that do exist, so a client can correct its request
        // without a separate listing.
        json::Value names = json::Value::array();
        for (const auto& [n, e] : table) names.push_back(n);
        co_return RpcError{kInvalidParams, "prompt '" + name + "' not found",
                           json::Value{{"available_prompts", std::move(names)}}};
    }
    PromptInvocation invocation{session.server(), name, arguments_of(params)};
    co_return co_await entry->second.route(std::move(invocation));
}

void write_error(json::Writer& w, const RpcError& e) {
    w.begin_object();
    w.key("code");
    w.integer(e.code);
    w.key("message");
    w.string(e.message);
    // The "data" member is left out when unset, not written as null.
    if (e.data) {
        w.key("data");
        w.value(*e.data);
    }
    w.end_object();
}

}  // namespace

// Wraps a tool's text as a single text content followed by the error flag. reply_opening spells
// out the beginning of this same layout by hand, so a change to the members or their order here
// must be made there too, and in the closing that completes it.
std::string render_tool_result(const ToolResult& r) {
    // The text's escaping reserves its exact size when it is written.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("content");
    w.begin_array();
    w.element();
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    w.string(r.text);
    w.end_object();
    w.end_array();
    w.key("isError");
    w.boolean(r.is_error);
    w.end_object();
    return out;
}

namespace {

// A JSON-RPC answer's opening, up to its "result" or "error" member.
void write_envelope_head(json::Writer& w, const json::Value& id) {
    // The object is left open on purpose: the caller adds "result" or "error" and closes it.
    w.begin_object();
    w.key("jsonrpc");
    w.string("2.0");
    w.key("id");
    w.value(id);
}

}  // namespace

std::string reply_opening(const json::Value& id) {
    // render_rpc_response around render_tool_result, up to the text.
    std::string out;
    json::Writer w(out);
    write_envelope_head(w, id);
    w.key("result");
    // Ends inside an open string, so the tool's text must be appended already escaped as JSON
    // string content. For id 7 the whole opening is
    // {"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":" and the closing has to
    // end the string and the open objects and array.
    w.raw(R"({"content":[{"type":"text","text":")");
    return out;
}

std::string_view negotiate_protocol_version(const json::Value& params) {
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& wanted = it->get_ref<const std::string&>();
            // Returns the supported list's own entry and not the text inside `params`, so the
            // result does not depend on the request staying alive. An unsupported version, or one
            // that is not a string, falls through to the server's own version.
            for (auto v : kSupportedProtocolVersions)
                if (v == wanted) return v;
        }
    }
    return kServerProtocolVersion;
}

std::string server_info(std::string_view protocol_version) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("protocolVersion");
    w.string(protocol_version);
    w.key("capabilities");
    // Already JSON text, so it goes in raw; string() would turn it into a quoted literal.
    w.raw(R"({"prompts":{},"tools":{}})");
    w.key("serverInfo");
    w.begin_object();
    w.key("name");
    w.string(app::kProductName);
    w.key("version");
    w.string(app::kAppVersion);
    w.end_object();
    w.key("instructions");
    w.string(kServerInstructions);
    w.end_object();
    return out;
}

// Takes `method` and `params` by value, so they live in this coroutine's frame while the handlers
// it awaits refer to them. `session` and `reply_id` still belong to the caller.
asio::awaitable<RpcOutcome> handle_mcp_request(McpSession& session, std::string method, json::Value params,
                                               ToolCalls tools, const json::Value* reply_id,
                                               std::shared_ptr<CallWatch> watch) {
    if (method == "initialize") {
        // Must be read before the next line moves `params` into the session.
        const auto version = negotiate_protocol_version(params);
        session.set_client_params(std::move(params));
        co_return RpcResult{server_info(version)};
    }
    if (method == "ping") co_return RpcResult{"{}"};
    if (method == "tools/list") co_return RpcResult{tools_list_result()};
    if (method == "tools/call")
        co_return co_await call_tool(session, params, tools, reply_id, std::move(watch));
    if (method == "prompts/list") co_return RpcResult{prompts_list_result()};
    if (method == "prompts/get") co_return co_await get_prompt(session, params);
    // This method and the next two get fixed empty answers, so a client that asks sees an empty
    // list and not an unknown method.
    if (method == "completion/complete") co_return RpcResult{R"({"completion":{"values":[]}})"};
    if (method == "resources/list") co_return RpcResult{R"({"resources":[]})"};
    if (method == "resources/templates/list") co_return RpcResult{R"({"resourceTemplates":[]})"};
    // The error's message is the name of the unknown method itself.
    co_return method_not_found(std::move(method));
}

std::string render_rpc_response(const json::Value& id, RpcOutcome outcome) {
    // A complete response already carries its id and envelope, so `id` is used on this path just
    // for the error below. The pieces are joined in the order spool, text, shared text, tail.
    if (auto* r = std::get_if<RpcResult>(&outcome); r && r->is_response) {
        std::string out = std::move(r->json);
        if (r->spool) {
            // Read back whole: only for callers without a transport that sends from it.
            std::string head(static_cast<std::size_t>(r->spool->size()), '\0');
            // A short read counts as a failure too, since a partly filled buffer would put null
            // bytes into the answer. The nested call gets an error outcome, so it takes the
            // envelope path and goes no deeper.
            auto n = r->spool->read_at(0, head);
            if (!n || *n != head.size())
                return render_rpc_response(
                    id, RpcError{kInternalError, "the answer could not be read back", std::nullopt});
            // The spooled bytes come first in the response; the text held in memory continues
            // them.
            out.insert(0, head);
        }
        if (r->shared) out.append(*r->shared).append(r->tail);
        return out;
    }
    std::string out;
    // The extra 64 bytes leave room for the envelope, which takes 34 with a one-digit id, so
    // appending a large result rarely needs a second allocation. A longer id just makes the string
    // grow.
    if (const auto* r = std::get_if<RpcResult>(&outcome)) out.reserve(r->json.size() + 64);
    json::Writer w(out);
    write_envelope_head(w, id);
    if (const auto* r = std::get_if<RpcResult>(&outcome)) {
        w.key("result");
        // The result is JSON text already and goes in unchanged, while an error is still a record
        // and has to be written member by member.
        w.raw(r->json);
    } else {
        w.key("error");
        write_error(w, std::get<RpcError>(outcome));
    }
    w.end_object();
    return out;
}

}  // namespace korvessa::mcp
