#pragma once
// The shapes every MCP request handler works with: the per-session server
// handle, what a tool or prompt receives for one call, and the two outcome
// forms (a result as JSON text, or a JSON-RPC error object).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "json/writer.hpp"
#include "util/spool.hpp"

namespace korvessa::app {
struct AppState;
}

namespace korvessa::mcp {

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
// "Busy, retry": no room for the answer now, unlike an internal error the
// same call succeeds later.
inline constexpr int kBusyRetry = -32010;

// A JSON-RPC error: "code", "message" and, when set, "data".
struct RpcError {
    int code = kInternalError;
    std::string message;
    std::optional<json::Value> data;
    friend bool operator==(const RpcError&, const RpcError&) = default;
};

// A method's result, already written as compact JSON text; or, when
// `is_response`, the whole JSON-RPC response that carries it.
struct RpcResult {
    std::string json;
    bool is_response = false;
    // With `is_response`: a kept text shared with other replies, sent as it
    // is after `json` and followed by `tail` (never copied into the reply).
    std::shared_ptr<const std::string> shared{};
    std::string tail{};
    // What the reply keeps until it has been sent or its sending failed:
    // its places in the answer gates.
    std::shared_ptr<void> hold{};
    // With `is_response`: the response's first spool->size() bytes, which
    // come before `json`.
    std::shared_ptr<util::Spool> spool{};
};

using RpcOutcome = std::variant<RpcResult, RpcError>;

// The handler of one MCP session. Every handle it reaches is the one that
// AppState holds, so tools and front-end commands work on one state; AppState
// outlives every session.
class McpServer {
   public:
    explicit McpServer(app::AppState& state);
    [[nodiscard]] app::AppState& state() const { return *state_; }

   private:
    app::AppState* state_;
};

// A large answer is written once, into the response that carries it: the
// dispatcher opens the JSON-RPC response up to the opening quote of the
// result's text item (the reply opening), a handler appends its answer as
// that string's content (a json::Writer with Embedding::string), and the
// dispatcher closes it with kReplyClosing.
inline constexpr std::string_view kReplyClosing = R"("}],"isError":false}})";

// What the transport knows of one call while it runs: whether its client
// has gone (its connection closed), and whom to tell when the call starts or
// stops waiting for room among the large answers. Shared between the call
// and the connection that carries it.
class CallWatch {
   public:
    [[nodiscard]] bool gone() const {
        std::lock_guard lock(mu_);
        return gone_;
    }
    // The client has gone: a wait in progress ends at once.
    void set_gone() {
        std::function<void()> abandon;
        {
            std::lock_guard lock(mu_);
            gone_ = true;
            abandon = std::move(abandon_);
        }
        if (abandon) abandon();
    }
    // While the call waits: how to end the wait; empty once it no longer waits.
    void waiting(std::function<void()> abandon) {
        bool gone = false;
        const bool now_waiting = static_cast<bool>(abandon);
        {
            std::lock_guard lock(mu_);
            gone = gone_;
            abandon_ = gone ? nullptr : std::move(abandon);
        }
        if (on_wait) on_wait(now_waiting);
        if (gone && now_waiting) abandon();
    }
    // The call hands its work on: from now its connection is watched, so
    // that a reset client ends it. Called on the connection's strand.
    void watch_connection() {
        if (arm) std::exchange(arm, nullptr)();
    }
    // Set by the transport before the call starts: how to start the watch;
    // told when the call starts or stops waiting; the session that asks; how
    // long it may wait for room.
    std::function<void()> arm;
    std::function<void(bool waiting)> on_wait;
    const void* session = nullptr;
    std::chrono::steady_clock::duration wait_deadline = std::chrono::seconds(30);

   private:
    mutable std::mutex mu_;
    bool gone_ = false;              // GUARDED_BY(mu_)
    std::function<void()> abandon_;  // GUARDED_BY(mu_)
};

// One tools/call: the session's server, the tool name, the call's
// "arguments" (none when the call had none), the reply opening when the
// caller wants the answer written into its response, and the transport's
// watch over the call (none outside HTTP).
struct ToolInvocation {
    std::shared_ptr<const McpServer> server;
    std::string name;
    std::optional<json::Value> arguments;
    std::optional<std::string> reply;
    std::shared_ptr<CallWatch> watch{};
};

// One prompts/get.
struct PromptInvocation {
    std::shared_ptr<const McpServer> server;
    std::string name;
    std::optional<json::Value> arguments;
};

// A tool's answer: one text item, flagged as an error or not. `in_reply`:
// `text` is the reply opening followed by the answer, escaped in place.
struct ToolResult {
    std::string text;
    bool is_error = false;
    bool in_reply = false;
    // With `in_reply`: a kept text, already escaped, that follows `text` as
    // it is (one buffer shared by every reply that sends it).
    std::shared_ptr<const std::string> shared{};
    // Kept until the answer has been sent (see RpcResult::hold).
    std::shared_ptr<void> hold{};
    // With `in_reply`: the reply's first spool->size() bytes, before `text`.
    std::shared_ptr<util::Spool> spool{};
};

using ToolOutcome = std::variant<ToolResult, RpcError>;

// A successful tool result holding `json_text` (already compact JSON).
inline ToolOutcome json_tool_result(std::string json_text) { return ToolResult{std::move(json_text), false}; }

// A refusal the agent can act on: a tool result flagged as an error.
inline ToolOutcome tool_refusal(std::string message) { return ToolResult{std::move(message), true}; }

// The internal error (-32603) of a failed handler, message unchanged.
inline ToolOutcome mcp_internal_error(std::string message) {
    return RpcError{kInternalError, std::move(message), std::nullopt};
}

// No room for the answer now; the message starts "Busy, retry".
inline ToolOutcome mcp_busy_error(std::string message) {
    return RpcError{kBusyRetry, std::move(message), std::nullopt};
}

// {"content":[{"type":"text","text":"..."}],"isError":false}
std::string render_tool_result(const ToolResult& r);

}  // namespace korvessa::mcp
