#pragma once
// What the MCP server reports about itself: the port it listens on, whether
// it runs, and its last error. Created at set-up (port 0, not running) and
// written only by the server task; any thread may take a snapshot.
//
// Port and running are atomics read without the lock, so a snapshot taken
// during a change may mix both sides of it; readers use it for display only.
#include <atomic>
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
        McpStatusSnapshot s;
        s.port = port_.load();
        s.running = running_.load();
        std::lock_guard lock(mu_);
        s.last_error = last_error_;
        return s;
    }

    // A candidate port was bound: port, then the error cleared, then running.
    void mark_listening(std::uint16_t port) {
        port_.store(port);
        {
            std::lock_guard lock(mu_);
            last_error_.reset();
        }
        running_.store(true);
    }

    // Start-up or serving failed: not running, the message kept, port 0.
    // Returns the port held before.
    std::uint16_t record_failure(std::string message) {
        running_.store(false);
        {
            std::lock_guard lock(mu_);
            last_error_ = std::move(message);
        }
        return port_.exchange(0);
    }

private:
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> running_{false};
    mutable std::mutex mu_;
    std::optional<std::string> last_error_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::app
