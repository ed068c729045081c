#pragma once
// The program's entry: single instance, runtime, set-up, then the host.
//
// The host is the desktop window (GTK + WebKitGTK, with the tray) when a
// display can be opened, and browser mode (a loopback HTTP + WebSocket server
// printing the address to open) with "--serve" or without a display. The
// window comes from the desktop module; a start that needs the window and
// cannot load the module ends with exit code 1 and the reason. A
// second launch hands over to the running one and ends with exit code 0: the
// running window comes forward (browser mode: it prints the running address).
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "platform/single_instance.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa::app {

inline constexpr std::uint16_t kDefaultServePort = 1480;
inline constexpr int kServePortAttempts = 10;
inline constexpr const char* kServePortEnv = "KORVESSA_SERVE_PORT";

// What the command line asks for. The first of "--help", "--version" or an
// argument the program does not know decides, before anything starts.
enum class LaunchAction {
    run,
    help,     // "-h", "--help": the usage on standard output, exit 0
    version,  // "--version": the version on standard output, exit 0
    refuse,   // anything else: what was not understood and the usage on standard error, exit 2
};
struct LaunchOptions {
    LaunchAction action = LaunchAction::run;
    bool serve = false;      // "--serve"
    bool minimized = false;  // "--minimized": start hidden
    std::string refused;     // the argument that was not understood
};
// args as main's argv (args[0] the program's name).
LaunchOptions parse_launch_options(std::span<const char* const> args);

inline constexpr int kUsageExitCode = 2;
// The "--help" text: every option and environment variable.
std::string usage_text();

// KORVESSA_SERVE_PORT: a port (0 for an ephemeral one); unset or unreadable
// gives the default.
std::uint16_t serve_port_from_environment();

// What a launch does about the single-instance lock: run (answering later
// launches through `instance`; without one when no lock could be taken at
// all), or end at once with `exit_code` after showing `message` (standard
// output when the running copy took over, standard error when it does not
// answer: a second copy never runs while the lock is held).
struct InstanceCheck {
    std::unique_ptr<platform::SingleInstance> instance;
    std::optional<int> exit_code;
    std::string message;
};
InstanceCheck check_single_instance(const Result<std::filesystem::path>& runtime_dir,
                                    std::chrono::milliseconds wait = std::chrono::seconds(30));

// What the program is built from: each command area's registration, and the
// subsystems that plug into set-up.
struct AppWiring {
    std::vector<std::function<Result<void>(Dispatcher&)>> command_areas;
    SetupHooks hooks;
};

// Runs until quit_app, SIGINT or SIGTERM; returns the exit code (1 when
// set-up or the host cannot start). "--help", "--version" and a command line
// it does not understand return at once (0, 0, kUsageExitCode) with nothing
// started: no data folder, no lock, no port. Every way out ends the browsers the
// program started before the process goes.
int run_app(int argc, char** argv, AppWiring wiring);

}  // namespace korvessa::app
