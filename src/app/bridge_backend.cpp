/*
 * Lets a page's command through to the shared dispatcher only after the permission check, and
 * connects the pages to the event bus and the browser-mode window.
 */
#include "app/bridge_backend.hpp"

#include "platform/permissions.hpp"

namespace korvessa::app {

boost::asio::awaitable<Result<std::string>> AppBridge::invoke(std::string command, json::Value args) {
    // The page is the application's own, shown as the window "main".
    if (auto allowed = platform::check_command(platform::kMainWindowLabel, true, command); !allowed)
        co_return allowed.error();
    co_return co_await dispatcher_.invoke(state_, std::move(command), std::move(args));
}

std::function<void()> AppBridge::subscribe(EventListener listener) {
    // The returned function holds the bus only weakly, so calling it after the bus is gone does
    // nothing.
    std::weak_ptr<EventBus> bus = state_.events;
    auto id = state_.events->subscribe(std::move(listener));
    return [bus, id] {
        if (auto b = bus.lock()) b->unsubscribe(id);
    };
}

void AppBridge::window_state(std::uint64_t client, bool visible, bool focused) {
    if (window_) window_->report(client, visible, focused);
}

void AppBridge::client_closed(std::uint64_t client) {
    if (window_) window_->forget(client);
}

}  // namespace korvessa::app
