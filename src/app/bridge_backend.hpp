#pragma once
// The browser-mode bridge's view of the application: commands go to the
// dispatcher with the shared AppState, events come from the bus, and the
// pages' focus reports drive the browser-mode window.
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "platform/bridge_server.hpp"

namespace korvessa::app {

class AppBridge final : public platform::BridgeBackend {
public:
    // window may be null (no focus tracking).
    AppBridge(const Dispatcher& dispatcher, AppState& state, platform::BrowserWindow* window)
        : dispatcher_(dispatcher), state_(state), window_(window) {}

    boost::asio::awaitable<Result<std::string>> invoke(std::string command, json::Value args) override;
    std::function<void()> subscribe(EventListener listener) override;
    void window_state(std::uint64_t client, bool visible, bool focused) override;
    void client_closed(std::uint64_t client) override;

private:
    const Dispatcher& dispatcher_;
    AppState& state_;
    platform::BrowserWindow* window_;
};

}  // namespace korvessa::app
