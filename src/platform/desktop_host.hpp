#pragma once
// Desktop mode: the GTK window "main" with a WebKitGTK view showing the
// embedded front end under the app's own scheme ("korvessa://app/"), the
// tray icon, the saved window geometry and the page-to-host bridge:
//
//   page -> host  window.webkit.messageHandlers.korvessa.postMessage(m),
//                 resolved with JSON text:
//                 {kind:"invoke", cmd, args}  -> {"ok":true,"value":V} / {"ok":false,"error":"text"}
//                 {kind:"listen"|"unlisten", event} -> {"ok":true,"value":null}
//   host -> page  window.__korvessaEvent(<name JSON>, <payload JSON>), only
//                 for events some page listener wants.
//
// GTK and WebKit live on the thread that called init_desktop(), which runs
// run(); every other member may be called from any thread. GTK headers stay
// in the implementation files.
#include "platform/assets.hpp"
#include "platform/dialogs.hpp"
#include "platform/window.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvessa::platform {

inline constexpr std::string_view kAppScheme = "korvessa";
inline constexpr std::string_view kAppOrigin = "korvessa://app";

// Opens the display (GTK's own argument handling included) and keeps
// numbers locale-free. False when no display can be opened.
bool init_desktop(int* argc, char*** argv);

// What the host needs of the application.
struct DesktopCallbacks {
    // Runs one command from the page. Called on the GTK thread; `done` may
    // be called once from any thread with the JSON value or the error text.
    std::function<void(std::string command, std::string args_json,
                       std::function<void(bool ok, std::string text)> done)>
        invoke;
    // Subscribes to every event (name, payload JSON) from any thread;
    // returns the unsubscribe function.
    std::function<std::function<void()>(std::function<void(const std::string&, const std::string&)>)> subscribe;
    // The user closed the window (GTK thread). The window stays open unless
    // this hides it or ends the program.
    std::function<void()> close_requested;
    // The tray's "Quit".
    std::function<void()> quit;
    // Diagnostic lines ("[Window] ...", "[Tray] ..."); standard error when unset.
    std::function<void(std::string_view line, bool warning)> log;
};

struct DesktopOptions {
    AssetTable assets;
    // The persistent web data (local storage) and ".window-state.json".
    std::filesystem::path data_dir;
    // Where the tray icon's image file goes (the indicator loads it by path).
    std::filesystem::path icon_dir;
};

class DesktopHost {
public:
    // Creates the window hidden (1920 x 1080, never below 1280 x 720, with
    // the saved geometry when there is one) and the tray icon. GTK thread.
    static std::unique_ptr<DesktopHost> create(DesktopOptions options, DesktopCallbacks callbacks);
    ~DesktopHost();

    // The window as the application sees it; its members marshal to the
    // GTK thread. Without a tray host, hide() minimises instead, so the
    // window can always be found again.
    [[nodiscard]] std::shared_ptr<MainWindow> window() const;
    // GtkFileChooserNative dialogs; callers block until the user answers,
    // so never call them on the GTK thread.
    [[nodiscard]] std::shared_ptr<FileDialogs> dialogs() const;
    [[nodiscard]] bool has_tray() const;

    // Loads the front end's entry page. GTK thread.
    void load_front_end();
    // Maximises a window larger than its monitor; unless `minimized`, shows
    // and focuses it. GTK thread.
    void apply_startup_window_state(bool minimized);
    // Writes the current geometry (any thread; used on quit).
    void save_window_state();
    // Runs f on the GTK thread.
    void post(std::function<void()> f);
    // The GTK main loop; SIGINT and SIGTERM (unblocked on this thread) call
    // on_signal there. Returns when quit_loop() is called.
    void run(std::function<void(int signal)> on_signal);
    void quit_loop();

    struct Impl;

private:
    explicit DesktopHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// A modal error box (GTK thread, after init_desktop).
void show_error_box(std::string_view title, std::string_view message);

// JS text of a string literal (JSON rules).
std::string js_string_literal(std::string_view text);

}  // namespace korvessa::platform
