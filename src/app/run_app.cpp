#include "app/run_app.hpp"

#include "app/bridge_backend.hpp"
#include "app/close_request.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "app/secrets.hpp"
#include "app/version.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "platform/bridge_server.hpp"
#include "platform/connection_slots.hpp"
#include "platform/desktop_host.hpp"
#include "platform/desktop_module.hpp"
#include "platform/single_instance.hpp"
#include "platform/window.hpp"
#include "scanner/browser/child_process.hpp"
#include "scanner/browser/profiles.hpp"

#include "util/memory.hpp"
#include "util/paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <thread>
#include <sched.h>

namespace korvessa::app {

LaunchOptions parse_launch_options(std::span<const char* const> args) {
    LaunchOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i] ? args[i] : "";
        if (a == "--serve") {
            o.serve = true;
        } else if (a == "--minimized") {
            o.minimized = true;
        } else {
            o.action = a == "--help" || a == "-h" ? LaunchAction::help
                       : a == "--version"          ? LaunchAction::version
                                                   : LaunchAction::refuse;
            if (o.action == LaunchAction::refuse) o.refused = a;
            return o;
        }
    }
    return o;
}

std::string usage_text() {
    return "Usage: korvessa [--minimized] [--serve]\n"
           "       korvessa --help | --version\n"
           "\n"
           "Korvessa tracks how a business ranks in Google Maps across a grid around it.\n"
           "With a display it opens its window and a tray icon; without one, or with\n"
           "--serve, it serves the same front end in browser mode. Starting it again while\n"
           "it runs brings the running window forward (browser mode: prints its address).\n"
           "\n"
           "Options:\n"
           "  --minimized   start hidden in the tray\n"
           "  --serve       browser mode: serve the front end on 127.0.0.1 and print the\n"
           "                address to open, with its per-launch token\n"
           "  -h, --help    print this help and exit\n"
           "  --version     print the version and exit\n"
           "\n"
           "Environment:\n"
           "  KORVESSA_MCP_PORT             first loopback port of the MCP endpoint\n"
           "                                (default 1423, then the next nine)\n"
           "  KORVESSA_SERVE_PORT           first loopback port of browser mode\n"
           "                                (default 1480, then the next nine; 0: any port)\n"
           "  KORVESSA_MAPS_BASE_URL        the Maps web host that local scans search\n"
           "                                (default https://www.google.com)\n"
           "  KORVESSA_CONSENT_BASE_URL     the host of the Maps consent page\n"
           "                                (default https://consent.google.com)\n"
           "  KORVESSA_DATAFORSEO_BASE_URL  the DataForSEO API address\n"
           "                                (default https://api.dataforseo.com)\n"
           "  KORVESSA_GEOCODING_BASE_URL   the address-search service of geocoding\n"
           "  KORVESSA_DUMP_HTML            when set, keep each scanned result page in the\n"
           "                                private browser folder\n"
           "  KORVESSA_DESKTOP_MODULE       the desktop module to load instead of\n"
           "                                korvessa-desktop.so\n"
           "  KORVESSA_IMAGES_MODULE        the image module to load instead of\n"
           "                                korvessa-images.so\n"
           "  CHROME                        the browser that scans and reports start when\n"
           "                                Settings names none (default: chromium, chrome\n"
           "                                and the like on PATH)\n"
           "  TZ                            the time zone schedules run in (default: the\n"
           "                                system's)\n"
           "\n"
           "Data folder: $XDG_DATA_HOME/com.korvessa.desktop (default\n"
           "~/.local/share/com.korvessa.desktop).\n";
}

std::uint16_t serve_port_from_environment() {
    const char* v = std::getenv(kServePortEnv);
    if (!v || !*v) return kDefaultServePort;
    char* end = nullptr;
    long port = std::strtol(v, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "[Startup] %s=%s is not a port; using %u\n", kServePortEnv, v, kDefaultServePort);
        return kDefaultServePort;
    }
    return static_cast<std::uint16_t>(port);
}

namespace {

// The cores this process may run on (a container or taskset may allow fewer
// than the machine has); at least 1.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// How long the browsers' process groups get to be gone after their kill.
constexpr std::chrono::seconds kBrowserEndLimit{5};

// How long the exit waits for database work under way (a statement, a
// transaction, a long read) to end before it checkpoints and closes.
constexpr std::chrono::seconds kDatabaseCloseLimit{10};

// The process ends without stopping its threads one by one (a scan's point
// search or a tool call may be in the middle of a long wait): whatever still
// runs is cut off by _Exit. Before that the database is checkpointed and
// closed under its locks, so korvessa.db alone holds every committed write
// and no thread can write after it.
[[noreturn]] void end_process(int code, db::Database* database) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        // Another way out (a signal during quit_app) is already ending the process.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Our browsers (scans, report collection, printing) run in process
    // groups of their own, which nothing else ends: they go first, a
    // running scan's included. Their profile folders are removed at the
    // next start; the socket folders they leave in the temporary folder go
    // now, since nothing else would find them.
    if (const std::size_t ended = scanner::browser::ChildProcess::end_all(kBrowserEndLimit); ended > 0) {
        log_info("[Startup] Ended " + std::to_string(ended) + " browser(s) before exiting");
        scanner::browser::remove_browser_socket_dirs_under(scanner::browser::default_profile_root());
    }
    std::optional<db::Database::ExitHold> hold;  // kept until _Exit: the locks stay taken
    if (database) {
        hold.emplace(database->close_for_exit(kDatabaseCloseLimit));
        if (hold->whole())
            log_info("[DB] Database checkpointed and closed");
        else
            log_warn("[DB] The database was not closed whole (" + hold->problem() +
                     "); its write-ahead log keeps the rest until the next start");
    }
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// Desktop mode tells a failed start in a message box as well.
class DesktopSetupPlatform final : public SetupPlatform {
public:
    explicit DesktopSetupPlatform(const platform::DesktopInterface& desktop) : desktop_(desktop) {}
    Result<std::filesystem::path> app_data_dir() override { return system_.app_data_dir(); }
    void show_fatal_error(std::string_view title, std::string_view message) override {
        system_.show_fatal_error(title, message);
        desktop_.show_error_box(title, message);
    }
    std::shared_ptr<platform::CredentialStore> credential_store(const std::filesystem::path& data_dir) override {
        return system_.credential_store(data_dir);
    }
    std::shared_ptr<util::HttpClient> make_http_client() override { return system_.make_http_client(); }

private:
    const platform::DesktopInterface& desktop_;
    SystemSetupPlatform system_;
};

// Where the tray icon's image goes: the runtime folder, else the temp folder.
std::filesystem::path icon_folder() {
    auto dir = platform::runtime_dir();
    if (dir) return *dir / "korvessa-icons";
    return std::filesystem::temp_directory_path() / ("korvessa-icons-" + std::to_string(::getuid()));
}

platform::DesktopCallbacks desktop_callbacks(const Dispatcher& dispatcher, AppState& state, AppBridge& bridge,
                                             boost::asio::io_context& io) {
    platform::DesktopCallbacks c;
    c.invoke = [&dispatcher, &state, &io](std::string command, std::string args_json,
                                          std::function<void(bool, std::string)> done) {
        auto args = json::parse_value(args_json);
        if (!args) {
            done(false, "invalid invoke message: " + args.error().message);
            return;
        }
        boost::asio::co_spawn(io, dispatcher.invoke(state, std::move(command), std::move(*args)),
                              [done](std::exception_ptr e, CommandReply r) {
                                  if (e)
                                      done(false, "command did not answer");
                                  else if (r)
                                      done(true, std::move(*r));
                                  else
                                      done(false, r.error().message);
                              });
    };
    c.subscribe = [&bridge](std::function<void(const std::string&, const std::string&)> listener) {
        return bridge.subscribe(std::move(listener));
    };
    c.close_requested = [&state] {
        // "quit" does not come back.
        auto outcome = handle_close_request(state);
        log_info(outcome == CloseOutcome::hidden ? "[Window] Closed to the tray"
                                                 : "[Window] Close requested: asking the front end");
    };
    c.quit = [&state] {
        if (state.shell.quit) state.shell.quit(0);
    };
    c.log = [](std::string_view line, bool warning) { warning ? log_warn(line) : log_info(line); };
    return c;
}

bool notifications_enabled(AppState& state) {
    if (!state.db) return false;
    auto s = db::load_settings(*state.db);
    return !s || s->notify_scan_finished;
}

}  // namespace

InstanceCheck check_single_instance(const Result<std::filesystem::path>& runtime_dir, std::chrono::milliseconds wait) {
    InstanceCheck check;
    if (!runtime_dir) {
        log_warn("[Startup] Single-instance check unavailable: " + runtime_dir.error().message);
        return check;
    }
    auto claim = platform::SingleInstance::claim(*runtime_dir, "activate", wait);
    if (!claim) {
        log_warn("[Startup] Single-instance check unavailable: " + claim.error().message);
        return check;
    }
    if (auto* handed = std::get_if<platform::SingleInstance::HandedOver>(&*claim)) {
        check.exit_code = 0;
        check.message = handed->reply.starts_with("url ") ? "Korvessa is already running: " + handed->reply.substr(4)
                                                          : std::string("Korvessa is already running.");
        return check;
    }
    if (auto* silent = std::get_if<platform::SingleInstance::Unanswered>(&*claim)) {
        check.exit_code = 1;
        check.message = "Korvessa is already running but does not answer (" + silent->reason +
                        "). Close it, or end its process, then start Korvessa again.";
        log_error("[Startup] " + check.message);
        return check;
    }
    check.instance = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*claim));
    if (!check.instance->listening())
        log_warn("[Startup] Later launches cannot reach this one: " + check.instance->listen_error());
    return check;
}

int run_app(int argc, char** argv, AppWiring wiring) {
    const auto options = parse_launch_options(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    switch (options.action) {
    case LaunchAction::help:
        std::fputs(usage_text().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    case LaunchAction::version:
        std::printf("%s %.*s\n", kProductName.data(), static_cast<int>(kAppVersion.size()), kAppVersion.data());
        std::fflush(stdout);
        return 0;
    case LaunchAction::refuse:
        std::fprintf(stderr, "korvessa: unrecognized argument '%s'\n\n%s", options.refused.c_str(),
                     usage_text().c_str());
        std::fflush(stderr);
        return kUsageExitCode;
    case LaunchAction::run:
        break;
    }
    std::printf("%s %.*s\n", kProductName.data(), static_cast<int>(kAppVersion.size()), kAppVersion.data());
    std::fflush(stdout);
    // A page, a browser or a reader of our output that goes away must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The servers' connection caps, not the descriptor limit, must be what a
    // flood of connections runs into (the usual soft limit is 1024).
    platform::raise_open_file_limit();
    start_console_logging();

    // Signals are taken by the main thread alone; every thread started from
    // here on inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    util::configure_allocator();  // the first thread of our own

    auto check = check_single_instance(platform::runtime_dir());
    if (check.exit_code) {
        std::fprintf(*check.exit_code == 0 ? stdout : stderr, "%s\n", check.message.c_str());
        std::fflush(nullptr);
        return *check.exit_code;
    }

    // Only the running copy loads the desktop module and opens the display.
    const platform::DesktopInterface* desktop_module = nullptr;
    bool desktop = false;
    if (!options.serve) {
        if (!platform::has_display()) {
            log_info("[Startup] No display; serving the front end in browser mode");
        } else {
            auto loaded = platform::load_desktop_module();
            if (!loaded) {
                log_error("[Startup] Korvessa cannot open its window: " + loaded.error().message +
                          ". Start it with --serve to use it in a web browser.");
                return 1;
            }
            desktop_module = *loaded;
            if (!(desktop = desktop_module->init(&argc, &argv)))
                log_warn("[Startup] The display cannot be opened; serving the front end in browser mode");
        }
    }

    // Everything that work on the runtime points into is kept by the runtime,
    // so that on every way out its threads stop before any of it goes.
    Runtime runtime;
    runtime.start();
    std::shared_ptr<platform::SingleInstance> instance = std::move(check.instance);
    if (instance) runtime.keep(instance);

    auto& notifier = runtime.keep(std::shared_ptr<platform::Notifier>(platform::make_libnotify_notifier()));
    auto& timer = runtime.keep(std::make_shared<AsioDelayTimer>(runtime.io().get_executor()));
    AppState& state = runtime.keep(std::make_shared<AppState>());
    state.executor = runtime.io().get_executor();
    state.blocking = runtime.blocking().get_executor();
    state.quick = runtime.quick().executor();
    state.bulk = runtime.bulk().executor();
    state.bulk_helpers = std::min(kBulkThreads, usable_cores()) - 1;
    auto window = std::make_shared<platform::BrowserWindow>();
    auto& dispatcher = runtime.keep(std::make_shared<Dispatcher>());
    auto& bridge = runtime.keep(std::make_shared<AppBridge>(dispatcher, state, desktop ? nullptr : window.get()));
    // The desktop host: the window "main" (hidden) and the tray exist before
    // set-up runs; the page loads once set-up is done.
    std::shared_ptr<platform::DesktopHost> host;
    if (desktop) {
        platform::DesktopOptions desktop_options;
        auto data_dir = util::app_data_dir();
        desktop_options.data_dir = data_dir ? *data_dir : std::filesystem::path();
        desktop_options.services = platform::desktop_services(platform::embedded_assets(), desktop_options.data_dir);
        desktop_options.icon_dir = icon_folder();
        host = desktop_module->create(std::move(desktop_options),
                                      desktop_callbacks(dispatcher, state, bridge, runtime.io()));
        state.shell.window = host->window();
        state.shell.dialogs = host->dialogs();
    } else {
        state.shell.window = window;
        state.shell.dialogs = std::make_shared<platform::HeadlessDialogs>();
    }
    auto shown_window = state.shell.window;
    if (auto entry = platform::xdg_autostart_entry_path(); entry) {
        auto exe = platform::current_executable();
        auto autostart = std::make_shared<platform::XdgAutostart>(*entry, exe ? *exe : "korvessa");
        // Start at sign-in switched on under the older desktop id keeps working.
        if (auto legacy = platform::xdg_autostart_entry_path(platform::kLegacyAutostartFileName); legacy) {
            if (auto moved = autostart->replace_legacy(*legacy); !moved)
                log_warn("[Startup] " + moved.error().message);
            else if (*moved)
                log_info("[Startup] Autostart entry " + legacy->string() + " replaced by " + entry->string());
        }
        state.shell.autostart = std::move(autostart);
    }
    state.shell.quit = [host, &state](int code) {
        if (host) host->save_window_state();
        end_process(code, state.db.get());
    };
    // A browser-mode page may be on another desktop, or the program on none.
    state.shell.opener = desktop ? platform::desktop_url_opener() : platform::browser_mode_url_opener();
    state.shell.files = desktop ? platform::desktop_file_manager() : platform::browser_mode_file_manager();

    state.notifications = std::make_shared<NotificationBatch>(NotificationBatch::Deps{
        &timer, &notifier, [&state] { return notifications_enabled(state); },
        [shown_window] { return shown_window->is_visible() && shown_window->is_focused(); }});

    for (const auto& add : wiring.command_areas) {
        if (auto r = add(dispatcher); !r) {
            log_error("[Startup] " + r.error().message);
            return 1;
        }
    }

    std::shared_ptr<SetupPlatform> setup_platform;
    if (desktop)
        setup_platform = std::make_shared<DesktopSetupPlatform>(*desktop_module);
    else
        setup_platform = std::make_shared<SystemSetupPlatform>();
    runtime.keep(setup_platform);
    if (int code = setup_app(state, *setup_platform, wiring.hooks); code != 0) return code;
    state.shell.store = std::make_shared<platform::KeyValueStore>(state.data_dir / platform::kStoreFileName);

    if (desktop) {
        if (instance) {
            instance->serve(runtime.io(), [shown_window](std::string_view) {
                shown_window->show();
                return std::string("shown");
            });
        }
        host->load_front_end();
        host->apply_startup_window_state(options.minimized);
        host->run([&state](int signal) {
            log_info("[Startup] Stopping on signal " + std::to_string(signal));
            state.shell.quit(0);
        });
        end_process(0, state.db.get());
    }

    platform::BridgeServerOptions bridge_options;
    bridge_options.port = serve_port_from_environment();
    bridge_options.port_attempts = kServePortAttempts;
    bridge_options.token = platform::new_bridge_token();
    bridge_options.assets = platform::embedded_assets();
    register_secret(bridge_options.token);
    auto& server = runtime.keep(std::make_shared<platform::BridgeServer>(runtime.io(), bridge, bridge_options));
    auto port = server.start();
    if (!port) {
        log_error("[Startup] Browser mode cannot start: " + port.error().message);
        return 1;
    }
    log_info("[Startup] Browser mode listening on 127.0.0.1:" + std::to_string(*port));
    // The one place the token is shown: inside the address the user opens.
    std::printf("Korvessa is running at %s\n", server.address().c_str());
    std::fflush(stdout);

    if (instance) {
        instance->serve(runtime.io(), [window, address = server.address()](std::string_view) {
            window->show();
            return "url " + address;
        });
    }

    int signal = 0;
    sigwait(&stop_signals, &signal);
    log_info("[Startup] Stopping on signal " + std::to_string(signal));
    end_process(0, state.db.get());
}

}  // namespace korvessa::app
