#include "accessibility.hpp"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace korvessa::testing {

namespace {

std::string read_line(int fd, std::chrono::seconds limit) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 200'000};
        if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    auto nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(0, nl);
}

// Bounds on the walk: the page's tree is far smaller; a runaway tree must not hang the test.
constexpr int kMaxDepth = 64;
constexpr int kMaxChildren = 500;
constexpr int kMaxNodes = 20'000;

struct Walk {
    const std::string& heading;
    int nodes = 0;
};

std::string name_of(AtspiAccessible* a) {
    GError* err = nullptr;
    gchar* name = atspi_accessible_get_name(a, &err);
    std::string out = name ? name : "";
    g_free(name);
    if (err) g_error_free(err);
    return out;
}

bool find_heading(AtspiAccessible* a, Walk& walk, int depth) {
    if (depth > kMaxDepth || ++walk.nodes > kMaxNodes) return false;
    GError* err = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &err);
    if (err) {
        g_error_free(err);
        return false;
    }
    if (role == ATSPI_ROLE_HEADING && name_of(a) == walk.heading) return true;
    gint count = atspi_accessible_get_child_count(a, &err);
    if (err) {
        g_error_free(err);
        return false;
    }
    for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &err);
        if (err) {
            g_error_free(err);
            err = nullptr;
            continue;
        }
        if (!child) continue;
        bool found = find_heading(child, walk, depth + 1);
        g_object_unref(child);
        if (found) return true;
    }
    return false;
}

// In the child: 0 found, 1 the program is there without the heading, 2 no such program.
[[noreturn]] void look(const std::string& program, const std::string& heading) {
    if (atspi_init() < 0) ::_exit(2);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    int code = 2;
    GError* err = nullptr;
    gint apps = desktop ? atspi_accessible_get_child_count(desktop, &err) : 0;
    for (gint i = 0; !err && i < apps && code != 0; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
        if (err || !app) continue;
        if (name_of(app) == program) {
            Walk walk{heading};
            code = find_heading(app, walk, 0) ? 0 : 1;
        }
        g_object_unref(app);
    }
    // _exit: the child leaves no atexit work (nor leak report) behind.
    ::_exit(code);
}

}  // namespace

namespace {

constexpr const char* kBusConfig = "/usr/share/defaults/at-spi2/accessibility.conf";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

void quiet() {
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
}

}  // namespace

std::optional<AccessibilityBus> AccessibilityBus::start(const std::string& display,
                                                        std::chrono::seconds limit) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t bus = ::fork();
    if (bus == 0) {
        ::close(fds[0]);
        quiet();
        std::string config = std::string("--config-file=") + kBusConfig;
        std::string print = "--print-address=" + std::to_string(fds[1]);
        ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", print.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string address = read_line(fds[0], limit);
    ::close(fds[0]);
    if (address.empty()) {
        stop(bus);
        return std::nullopt;
    }
    // The registry answers for the desktop: who is there, and their trees.
    pid_t registry = ::fork();
    if (registry == 0) {
        quiet();
        ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::execl(kRegistry, kRegistry, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return AccessibilityBus(bus, registry, address);
}

AccessibilityBus::~AccessibilityBus() {
    stop(registry_);
    stop(bus_);
}

std::optional<bool> has_heading(const std::string& bus_address, const std::string& program,
                                const std::string& heading, std::chrono::seconds limit) {
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // This accessibility bus and no other.
        ::setenv("AT_SPI_BUS_ADDRESS", bus_address.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        look(program, heading);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status)) return std::nullopt;
    switch (WEXITSTATUS(status)) {
        case 0:
            return true;
        case 1:
            return false;
        default:
            return std::nullopt;
    }
}

}  // namespace korvessa::testing
