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
// The host is built into a module of its own (platform/desktop/, linked with
// GTK, WebKitGTK and the tray) that the program loads only when it opens a
// window (platform/desktop_module.hpp): browser mode never maps that stack.
// This header is the whole contract between the two; the module sees nothing
// else of the program, so whatever it needs of the core comes in
// DesktopServices. Changing anything here changes kDesktopInterfaceVersion.
//
// GTK and WebKit live on the thread that called DesktopInterface::init,
// which runs run(); every other member may be called from any thread.
#include "platform/dialogs.hpp"
#include "platform/window.hpp"
#include "platform/window_state.hpp"
#include "util/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::platform {

inline constexpr std::string_view kAppScheme = "korvessa";
inline constexpr std::string_view kAppOrigin = "korvessa://app";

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

// One page of the front end as the view is given it.
struct PageAsset {
    std::string content_type;             // "text/html; charset=utf-8", ...
    std::string body;
    std::string content_security_policy;  // HTML pages only; else empty
};

// The program's own rules and files that the host applies. Every member is
// set; each may be called from any thread.
struct DesktopServices {
    // A request path of the app's scheme (platform/assets.hpp, load_asset).
    std::function<Result<PageAsset>(std::string_view path)> load_asset;
    // Ok, or why the page may not run the command (platform/permissions.hpp);
    // `local`: the view shows the application's own content.
    std::function<Result<void>(std::string_view command, bool local)> check_command;
    // Whether a link may leave for the user's own programs, and opening it.
    std::function<bool(std::string_view url)> may_open_url;
    std::function<Result<void>(std::string_view url)> open_url;
    // The saved window geometry, and saving it.
    std::function<std::optional<WindowGeometry>()> load_geometry;
    std::function<Result<void>(const WindowGeometry&)> save_geometry;
    // The JSON (and JS) string literal of a text.
    std::function<std::string(std::string_view text)> string_literal;
};

struct DesktopOptions {
    DesktopServices services;
    // The persistent web data (local storage).
    std::filesystem::path data_dir;
    // Where the tray icon's image file goes (the indicator loads it by path).
    std::filesystem::path icon_dir;
};

class DesktopHost {
public:
    virtual ~DesktopHost() = default;

    // The window as the application sees it; its members marshal to the
    // GTK thread. Without a tray host, hide() minimises instead, so the
    // window can always be found again.
    [[nodiscard]] virtual std::shared_ptr<MainWindow> window() const = 0;
    // GtkFileChooserNative dialogs; callers block until the user answers,
    // so never call them on the GTK thread.
    [[nodiscard]] virtual std::shared_ptr<FileDialogs> dialogs() const = 0;
    [[nodiscard]] virtual bool has_tray() const = 0;

    // Loads the front end's entry page. GTK thread.
    virtual void load_front_end() = 0;
    // Maximises a window larger than its monitor; unless `minimized`, shows
    // and focuses it. GTK thread.
    virtual void apply_startup_window_state(bool minimized) = 0;
    // Writes the current geometry (any thread; used on quit).
    virtual void save_window_state() = 0;
    // Runs f on the GTK thread.
    virtual void post(std::function<void()> f) = 0;
    // The GTK main loop; SIGINT and SIGTERM (unblocked on this thread) call
    // on_signal there. Returns when quit_loop() is called.
    virtual void run(std::function<void(int signal)> on_signal) = 0;
    virtual void quit_loop() = 0;
};

// The module's entry: what its one exported function returns. Both sides
// are built from this header by the same build, with the same compiler and
// flags; the version catches a module left over from another build.
inline constexpr std::uint32_t kDesktopInterfaceVersion = 1;

struct DesktopInterface {
    std::uint32_t version;  // kDesktopInterfaceVersion of the module's build
    // Opens the display (GTK's own argument handling included) and keeps
    // numbers locale-free. False when no display can be opened.
    bool (*init)(int* argc, char*** argv);
    // Creates the window hidden (1920 x 1080, never below 1280 x 720, with
    // the saved geometry when there is one) and the tray icon. GTK thread.
    std::unique_ptr<DesktopHost> (*create)(DesktopOptions options, DesktopCallbacks callbacks);
    // A modal error box (GTK thread, after init).
    void (*show_error_box)(std::string_view title, std::string_view message);
};

// extern "C" const DesktopInterface* korvessa_desktop_interface();
inline constexpr const char* kDesktopEntryPoint = "korvessa_desktop_interface";
using DesktopEntryPointFn = const DesktopInterface* (*)();

}  // namespace korvessa::platform
