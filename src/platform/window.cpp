/*
 * Checks for a graphical session and, for browser mode, derives visibility and focus from the last
 * state each page reported. The hidden flag overrides the reports: while it is set both queries
 * answer false.
 */
#include "platform/window.hpp"

#include <cstdlib>

namespace korvessa::platform {

bool has_display() {
    // A variable that is set but empty counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

void BrowserWindow::show() {
    std::lock_guard lock(mu_);
    hidden_ = false;
}

void BrowserWindow::hide() {
    std::lock_guard lock(mu_);
    hidden_ = true;
}

bool BrowserWindow::is_visible() const {
    std::lock_guard lock(mu_);
    if (hidden_) return false;
    for (const auto& [_, p] : pages_)
        if (p.visible) return true;
    return false;
}

bool BrowserWindow::is_focused() const {
    std::lock_guard lock(mu_);
    if (hidden_) return false;
    for (const auto& [_, p] : pages_)
        if (p.visible && p.focused) return true;
    return false;
}

void BrowserWindow::report(std::uint64_t client, bool visible, bool focused) {
    std::lock_guard lock(mu_);
    // Replaces the client's earlier report, or adds an entry that counts until forget() removes
    // it.
    pages_[client] = PageState{visible, focused};
    // The user came back to the page: the window is shown again.
    if (visible && focused) hidden_ = false;
}

void BrowserWindow::forget(std::uint64_t client) {
    std::lock_guard lock(mu_);
    pages_.erase(client);
}

}  // namespace korvessa::platform
