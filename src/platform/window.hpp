#pragma once
// The main window "main" as the application sees it. The desktop host backs
// it with a real window; in browser mode the pages connected to the bridge
// stand for it.
#include <cstdint>
#include <map>
#include <mutex>

namespace korvessa::platform {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Shows, unminimises and focuses the window.
    virtual void show() = 0;
    // Hides the window; the application keeps running.
    virtual void hide() = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
    [[nodiscard]] virtual bool is_focused() const = 0;
    // The web view's zoom factor (1 is 100%); REQUIRES: factor > 0.
    // Browser mode has no view of its own to zoom.
    virtual void set_zoom(double factor) = 0;
};

// True when a graphical session is reachable (DISPLAY or WAYLAND_DISPLAY set).
bool has_display();

// Browser mode: visible while a connected page reports itself visible,
// focused while one reports the focus. hide() hides it from the application's
// point of view (notifications resume) until show() or a page regains focus.
// Thread-safe.
class BrowserWindow final : public MainWindow {
public:
    void show() override;
    void hide() override;
    [[nodiscard]] bool is_visible() const override;
    [[nodiscard]] bool is_focused() const override;
    void set_zoom(double) override {}

    void report(std::uint64_t client, bool visible, bool focused);
    void forget(std::uint64_t client);

private:
    struct PageState {
        bool visible = false;
        bool focused = false;
    };
    mutable std::mutex mu_;
    std::map<std::uint64_t, PageState> pages_;  // GUARDED_BY(mu_)
    bool hidden_ = false;                       // GUARDED_BY(mu_)
};

}  // namespace korvessa::platform
