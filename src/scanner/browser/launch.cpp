#include "scanner/browser/launch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "scanner/browser/diag.hpp"
#include "util/export_paths.hpp"
#include "util/text.hpp"

namespace korvessa::scanner::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBrowserLogFile = "korvessa-browser.log";
// A browser that closed its pipe during start-up has this long to exit
// before it counts as hung.
constexpr Millis kExitAfterCloseLimit{5'000};

// Our own standard automation set: quiet, no background work, no throttling
// of pages that are not in front (several searches run in parallel tabs).
constexpr std::array<std::string_view, 13> kStandardArgs = {
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-hang-monitor",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-domain-reliability",
    "--metrics-recording-only",
    "--no-default-browser-check",
    "--password-store=basic",
    "--disable-features=Translate,MediaRouter,OptimizationHints",
};

constexpr std::array<std::string_view, 7> kFixedArgs = {
    kMarkerAutomationControlled,
    "--disable-infobars",
    "--disable-extensions",
    "--disable-dev-shm-usage",
    "--disable-gpu",
    "--lang=en-US",
    kMarkerExposeGc,
};

// What a headless machine without network needs, in every attempt.
constexpr std::array<std::string_view, 5> kMachineArgs = {
    "--no-first-run",     "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-breakpad",
};

constexpr std::array<std::string_view, 13> kDiscoveryNames = {
    "chrome",
    "chrome-browser",
    "google-chrome-stable",
    "google-chrome-beta",
    "google-chrome-dev",
    "google-chrome-unstable",
    "chromium",
    "chromium-browser",
    "msedge",
    "microsoft-edge",
    "microsoft-edge-stable",
    "microsoft-edge-beta",
    "microsoft-edge-dev",
};

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_executable_file(const fs::path& p) { return is_regular(p) && ::access(p.c_str(), X_OK) == 0; }

// The last lines of the browser's own output, for a failed start.
std::string log_tail(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (line.find("dbus") != std::string::npos || line.find("unexpected operator") != std::string::npos)
            continue;  // noise of a machine without a session bus
        lines.push_back(line.size() > 300 ? line.substr(0, 300) : line);
    }
    std::string out;
    const std::size_t from = lines.size() > 2 ? lines.size() - 2 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) out += (out.empty() ? "" : " | ") + lines[i];
    return out;
}

Result<void> prepare_profile_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(fmt::format("cannot create profile folder {}: {}", dir.string(),
                                 std::error_code(errno, std::system_category()).message()));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error(fmt::format("profile folder {} is not a folder", dir.string()));
    return {};
}

// Text as Rust's Debug shows it, in double quotes.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

}  // namespace

BrowserManager::BrowserManager(std::shared_ptr<CdpConnection> connection, ChildProcess process,
                               fs::path profile_dir)
    : process_(std::move(process)),
      connection_(std::move(connection)),
      profile_dir_(std::move(profile_dir)) {}

BrowserManager::~BrowserManager() {
    if (connection_) connection_->stop();
}

std::vector<std::string> browser_arguments(const ChromiumLaunchOptions& options, bool as_root) {
    std::vector<std::string> args;
    if (!options.replace_default_args) args.insert(args.end(), kStandardArgs.begin(), kStandardArgs.end());
    args.insert(args.end(), kFixedArgs.begin(), kFixedArgs.end());
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    args.insert(args.end(), kMachineArgs.begin(), kMachineArgs.end());
    if (as_root) args.emplace_back("--no-sandbox");
    // DevTools over fds 3 and 4 instead of a TCP port that any local
    // account could connect to.
    args.emplace_back("--remote-debugging-pipe");
    args.push_back("--user-data-dir=" + options.profile_dir.string());
    args.emplace_back("--window-size=1920,1080");
    args.emplace_back("--headless=new");
    args.emplace_back("--hide-scrollbars");
    args.emplace_back("--mute-audio");
    return args;
}

std::optional<fs::path> discover_browser_executable() {
    if (const char* env = std::getenv("CHROME"); env != nullptr && env[0] != '\0' && is_executable_file(env))
        return fs::path(env);
    const char* path_env = std::getenv("PATH");
    std::vector<fs::path> dirs;
    std::stringstream ss(path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    for (auto name : kDiscoveryNames)
        for (const auto& dir : dirs)
            if (fs::path candidate = dir / std::string(name); is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

Result<BrowserManager> launch_chromium(const ChromiumLaunchOptions& options) {
    std::optional<fs::path> exe = options.executable ? options.executable : discover_browser_executable();
    if (!exe) return Error(std::string(kNoBrowserFoundText));
    auto prepared = prepare_profile_dir(options.profile_dir);
    if (!prepared) return prepared.error();

    const bool as_root = ::geteuid() == 0;
    if (as_root)
        diag_line("[BrowserLifecycle] warning: running as root, so Chromium is started with --no-sandbox");
    const fs::path log = options.profile_dir / std::string(kBrowserLogFile);
    // The crash handler keeps its database under the default configuration
    // folder; pointing that into the profile keeps the user's home clean.
    // The DevTools pipe: the browser reads commands from its fd 3 and writes
    // answers to its fd 4. Our ends are close-on-exec, so no other child
    // inherits them; the browser's ends are closed here once it has them.
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : {commands[0], commands[1]})
            if (fd >= 0) ::close(fd);
        return Error(fmt::format("cannot create the DevTools pipe: {}",
                                 std::error_code(e, std::system_category()).message()));
    }
    SpawnOptions spawn{*exe,
                       browser_arguments(options, as_root),
                       options.argv0,
                       log,
                       {"CHROME_CONFIG_HOME=" + options.profile_dir.string()}};
    spawn.child_reads = commands[0];
    spawn.child_writes = answers[1];
    auto child = ChildProcess::spawn(spawn);
    ::close(commands[0]);
    ::close(answers[1]);
    if (!child) {
        ::close(commands[1]);
        ::close(answers[0]);
        return child.error();
    }
    auto connection = CdpConnection::open_pipe(commands[1], answers[0], options.timings.command);
    if (!connection) {
        (void)child->kill_and_wait();
        return Error(connection.error().message);
    }

    // The browser is up once it answers on its pipe. Its exit, the caller's
    // cancel and the start-up limit each end the wait.
    const Timekeeper& clock = *options.clock;
    const SteadyTime until = clock.now() + options.timings.startup;
    StopCondition stop([&] { return child->has_exited() || (options.cancelled && options.cancelled()); }, until,
                       clock);
    auto version = (*connection)->call("Browser.getVersion", nlohmann::json::object(), {}, options.timings.startup,
                                       stop);
    if (version || version.error().kind == CdpErrorKind::protocol)
        return BrowserManager(std::move(*connection), std::move(*child), options.profile_dir);
    (*connection)->stop();

    // A browser that closed its pipe is usually on its way out.
    const bool closed = version.error().kind == CdpErrorKind::closed;
    if (closed || child->has_exited()) {
        auto status = child->wait_for(child->has_exited() ? Millis{0} : kExitAfterCloseLimit);
        if (!status || *status) {
            std::string how = status ? (*status)->text() : std::string("exited");
            return Error(fmt::format("Browser process exited during start-up ({}): {}", how, log_tail(log)));
        }
    }
    if (options.cancelled && options.cancelled()) {
        (void)child->kill_and_wait();
        return Error(std::string(kLaunchCancelledText));
    }
    std::string tail = log_tail(log);
    (void)child->kill_and_wait();
    if (closed) return Error(fmt::format("Browser {}{}", kClosedPipeText, tail.empty() ? "" : ": " + tail));
    return Error(fmt::format("Browser {} {}s{}", kNoAnswerWithinText,
                             options.timings.startup.count() / 1000.0, tail.empty() ? "" : ": " + tail));
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_quoted(items[i]);
    return out + "]";
}

namespace {

// The configured program when it passes the checks of a launch.
std::optional<fs::path> validated_browser_path(const std::optional<std::string>& chrome_path,
                                               const std::vector<fs::path>& roots) {
    // The system calls stop at a NUL that the checks below would read past, so
    // such a setting names no file at all.
    if (!chrome_path || !util::check_path_text(*chrome_path)) return std::nullopt;
    if (util::is_blank_unicode(*chrome_path) || !is_regular(*chrome_path)) return std::nullopt;
    return find_browser_executable(*chrome_path, roots);
}

}  // namespace

bool browser_available(const std::optional<std::string>& chrome_path, const std::vector<fs::path>& roots) {
    return validated_browser_path(chrome_path, roots) || discover_browser_executable();
}

Result<BrowserManager> launch_browser(const fs::path& profile_dir,
                                      const std::optional<std::string>& chrome_path,
                                      const LaunchSetup& setup) {
    const std::optional<fs::path> validated = validated_browser_path(chrome_path, setup.roots);
    if (chrome_path && !util::check_path_text(*chrome_path))
        diag_line("Configured Chrome path not found: " + debug_quoted(*chrome_path));
    else if (validated)
        diag_line(fmt::format("BrowserManager: Using configured Chrome path: {}", validated->string()));
    if (chrome_path && !validated && util::check_path_text(*chrome_path)) {
        std::error_code ec;
        const bool exists = !chrome_path->empty() && fs::exists(*chrome_path, ec);
        if (exists && !is_regular(*chrome_path))
            diag_line(
                fmt::format("BrowserManager: Configured path is a directory, ignoring: {}", *chrome_path));
        if (exists && is_regular(*chrome_path)) {
            diag_line(
                fmt::format("Configured Chrome path failed validation (not a known browser executable): {}",
                            *chrome_path));
        } else {
            diag_line(fmt::format("Configured Chrome path not found: {}", *chrome_path));
        }
    }
    diag_line(fmt::format("[BrowserLifecycle] using scan profile_dir={}", profile_dir.string()));

    struct Strategy {
        std::string_view name;
        std::optional<fs::path> executable;
        std::optional<std::string> extra;
        bool replace_defaults;
    };
    std::vector<Strategy> strategies;
    if (validated) {
        strategies.push_back({"Configured path default", validated, std::nullopt, false});
        strategies.push_back({"Configured path headless=new", validated, "--headless=new", true});
    }
    strategies.push_back({"System default", std::nullopt, std::nullopt, false});

    std::vector<std::string> failures;
    bool none_found = false;
    for (const auto& s : strategies) {
        if (setup.cancelled && setup.cancelled()) return Error(std::string(kLaunchCancelledText));
        ChromiumLaunchOptions options;
        options.executable = s.executable;
        options.profile_dir = profile_dir;
        if (s.extra) options.extra_args.push_back(*s.extra);
        options.extra_args.insert(options.extra_args.end(), setup.extra_args.begin(), setup.extra_args.end());
        options.replace_default_args = s.replace_defaults;
        if (s.executable && chrome_path) options.argv0 = *chrome_path;
        options.timings = setup.timings;
        options.cancelled = setup.cancelled;
        auto launched = setup.launcher(options);
        if (launched) return launched;
        none_found = !s.executable && launched.error().message == kNoBrowserFoundText;
        std::string message = fmt::format("{} failed: {}", s.name, launched.error().message);
        diag_line(message);
        failures.push_back(std::move(message));
    }
    // With no browser at all the chain names only the missing program; the
    // user needs to hear what to do instead.
    if (none_found && !validated) return Error(std::string(kNoBrowserInstalledText));
    return Error("All browser launch strategies failed. Errors: " + debug_list(failures));
}

}  // namespace korvessa::scanner::browser
