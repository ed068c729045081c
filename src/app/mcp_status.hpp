#pragma once
// What the MCP server reports about itself: the port it listens on, whether
// it runs, and its last error. Created at set-up (port 0, not running) and
// updated by the server task. Thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa::app {

struct McpStatusSnapshot {
    std::uint16_t port = 0;
    bool running = false;
    std::optional<std::string> last_error;
    friend bool operator==(const McpStatusSnapshot&, const McpStatusSnapshot&) = default;
};

class McpStatus {
public:
    [[nodiscard]] McpStatusSnapshot snapshot() const {
        std::lock_guard lock(mu_);
        return state_;
    }
    void set(McpStatusSnapshot s) {
        std::lock_guard lock(mu_);
        state_ = std::move(s);
    }

private:
    mutable std::mutex mu_;
    McpStatusSnapshot state_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::app
