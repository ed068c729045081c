// The program as a desktop window on a private X server: it opens "main"
// on the Projects screen, sized to fit the screen; "--minimized" shows no
// window; a second launch brings the running window forward and ends.
#include "accessibility.hpp"
#include "x_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// WebKit's first start under the sanitizers takes a while, longer on a busy machine.
constexpr auto kStartLimit = 180s;
// For the window to map, paint or go; and for the program to end.
constexpr auto kWindowLimit = 60s;
// The program names itself by its desktop entry's id on the accessibility bus.
constexpr const char* kAppName = "com.korvessa.Korvessa";

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

fs::path program_path() {
    if (const char* p = std::getenv("KORVESSA_BIN"); p && *p) return p;
    return build_dir() / "korvessa";  // build/<preset>/tests/<test> -> build/<preset>/korvessa
}

// A running program with its standard output and error on one pipe.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv, envp;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Reads output until a line contains `text`; false when the time is up
    // or the program ended.
    bool wait_for(std::string_view text, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (seen_.find(text) != std::string::npos) return true;
            if (!read_some(100'000)) return seen_.find(text) != std::string::npos;
        }
        return false;
    }
    // Waits for the program to end; its exit code, or nothing after `limit`.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            (void)read_some(50'000);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                while (read_some(0)) {
                }
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_code_;
            }
        }
        return std::nullopt;
    }
    void terminate() { ::kill(pid_, SIGTERM); }
    [[nodiscard]] const std::string& output() const { return seen_; }

private:
    bool read_some(long usec) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out_, &set);
        timeval tv{0, usec};
        if (::select(out_ + 1, &set, nullptr, nullptr, &tv) <= 0) return true;
        char chunk[4096];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        seen_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> exit_code_;
    std::string seen_;
};

// Polls `check` until it holds or `limit` passes.
template <class F>
bool eventually(F check, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return check();
}

class DesktopWindow : public ::testing::Test {
protected:
    struct Screen {
        int width;
        int height;
    };
    virtual Screen screen() const { return {1366, 768}; }

    void SetUp() override {
        ASSERT_TRUE(fs::exists(program_path())) << program_path() << " is missing: build the korvessa target";
        auto started = XServer::start(screen().width, screen().height);
        ASSERT_TRUE(started) << "Xvfb did not start (install the xvfb package)";
        x_.emplace(std::move(*started));
        // A short name: the runtime folder's socket path must stay short
        // whatever TMPDIR is (the test's name alone is 60 bytes).
        static int tests = 0;
        root_ =
            fs::temp_directory_path() / ("kvd-" + std::to_string(::getpid()) + "-" + std::to_string(++tests));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A fresh data folder per test; no session bus, so no tray host; the
    // accessibility bus `a11y` when one is given.
    std::vector<std::string> env(const std::string& a11y = "") const {
        std::vector<std::string> out;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            auto name = v.substr(0, v.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
                name == "AT_SPI_BUS_ADDRESS" || name.starts_with("XDG_"))
                continue;
            out.emplace_back(v);
        }
        out.push_back("DISPLAY=" + x_->display());
        out.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        out.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        out.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        out.push_back("KORVESSA_MCP_PORT=0");
        if (!a11y.empty()) out.push_back("AT_SPI_BUS_ADDRESS=" + a11y);
        return out;
    }

    std::optional<XServer> x_;
    fs::path root_;
};

TEST_F(DesktopWindow, OpensOnTheProjectsScreenAndACommandRoundTrips) {
    // The page is read through its accessibility tree, on a bus of the test's own.
    auto bus = AccessibilityBus::start(x_->display());
    ASSERT_TRUE(bus) << "the accessibility bus did not start (install the dbus-daemon and at-spi2-core packages)";
    Program app({program_path().string()}, env(bus->address()));
    ASSERT_TRUE(app.wait_for("[Window] Front end connected: first command answered", kStartLimit)) << app.output();
    EXPECT_NE(app.output().find("[Window] Front end loaded: korvessa://app/index.html"), std::string::npos);
    // What WebKit shows of the page: the Projects screen, not an empty main area.
    std::optional<bool> heading;
    // The accessible application is named by the program name, the desktop entry's id.
    EXPECT_TRUE(eventually(
        [&] { return (heading = has_heading(bus->address(), kAppName, "Projects")) == true; },
        kWindowLimit))
        << (heading ? "the page has no heading named Projects" : "the window's accessibility tree could not be read")
        << "\n"
        << app.output();

    std::optional<XServer::WindowInfo> window;
    ASSERT_TRUE(eventually([&] { return (window = x_->viewable_window("Korvessa")).has_value(); }, kWindowLimit))
        << app.output();
    EXPECT_GE(window->width, 1280);
    EXPECT_GE(window->height, 720);

    // The page has painted its text (a blank view would be all background).
    EXPECT_TRUE(eventually([&] { return x_->dark_pixels() > 500; }, kWindowLimit)) << "the window shows no page";
    const fs::path shot = build_dir() / "artifacts" / "desktop-window.png";
    EXPECT_EQ(x_->screenshot(shot), "");
    EXPECT_GT(fs::file_size(shot), 1000u);

    app.terminate();
    EXPECT_EQ(app.wait_exit(kWindowLimit), 0) << app.output();
    // The geometry is kept for the next start.
    EXPECT_TRUE(fs::exists(root_ / "data" / "com.korvessa.desktop" / ".window-state.json"));
}

// A screen smaller than the window's first size (1920 x 1080) in both directions.
class DesktopWindowOnASmallerScreen : public DesktopWindow {
protected:
    Screen screen() const override { return {1600, 1000}; }
};

TEST_F(DesktopWindowOnASmallerScreen, FirstSizeFitsTheScreen) {
    Program app({program_path().string()}, env());
    ASSERT_TRUE(app.wait_for("[Window] Front end connected", kStartLimit)) << app.output();
    std::optional<XServer::WindowInfo> window;
    ASSERT_TRUE(eventually([&] { return (window = x_->viewable_window("Korvessa")).has_value(); }, kWindowLimit))
        << app.output();
    // No window manager here: a request to maximise alone would leave the window at 1920 x 1080.
    EXPECT_LE(window->width, 1600);
    EXPECT_LE(window->height, 1000);
    EXPECT_GE(window->width, 1280);
    EXPECT_GE(window->height, 720);
    EXPECT_EQ(x_->screenshot(build_dir() / "artifacts" / "desktop-window-1600x1000.png"), "");
    app.terminate();
    EXPECT_EQ(app.wait_exit(kWindowLimit), 0) << app.output();
}

TEST_F(DesktopWindow, MinimizedShowsNoWindowUntilASecondLaunchBringsItForward) {
    Program first({program_path().string(), "--minimized"}, env());
    ASSERT_TRUE(first.wait_for("[Window] Front end connected", kStartLimit)) << first.output();
    EXPECT_TRUE(eventually([&] { return x_->has_window("Korvessa"); }, kWindowLimit));
    // Checked once the window exists, so a wrongly shown one would show by now.
    EXPECT_FALSE(x_->viewable_window("Korvessa")) << "started with --minimized, yet a window shows";

    Program second({program_path().string()}, env());
    EXPECT_EQ(second.wait_exit(kStartLimit), 0) << second.output();
    EXPECT_NE(second.output().find("Korvessa is already running."), std::string::npos) << second.output();
    EXPECT_TRUE(eventually([&] { return x_->viewable_window("Korvessa").has_value(); }, kWindowLimit)) << first.output();

    first.terminate();
    EXPECT_EQ(first.wait_exit(kWindowLimit), 0) << first.output();
}

TEST_F(DesktopWindow, ClosingAsksTheFrontEndByDefaultAndQuitsWhenTheCloseActionIsQuit) {
    Program app({program_path().string()}, env());
    ASSERT_TRUE(app.wait_for("[Window] Front end connected", kStartLimit)) << app.output();
    ASSERT_TRUE(eventually([&] { return x_->viewable_window("Korvessa").has_value(); }, kWindowLimit)) << app.output();

    // "ask": the window stays and the front end is asked.
    ASSERT_TRUE(x_->request_close("Korvessa"));
    ASSERT_TRUE(app.wait_for("[Window] Close requested: asking the front end", kWindowLimit)) << app.output();
    // The close was handled by now: the window is still there.
    EXPECT_TRUE(x_->viewable_window("Korvessa"));

    // "quit": the program ends with exit code 0.
    const fs::path db = root_ / "data" / "com.korvessa.desktop" / "korvessa.db";
    std::string sql = "sqlite3 '" + db.string() + "' \"UPDATE settings SET close_action = 'quit'\"";
    ASSERT_EQ(std::system(sql.c_str()), 0) << sql;
    ASSERT_TRUE(x_->request_close("Korvessa"));
    EXPECT_EQ(app.wait_exit(kWindowLimit), 0) << app.output();
    // The quit left korvessa.db whole on its own: no log beside it, and a copy
    // of the file alone holds what the program wrote at its start.
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    const fs::path copy = root_ / "copy" / "korvessa.db";
    fs::create_directories(copy.parent_path());
    fs::copy_file(db, copy);
    const std::string check = "[ \"$(sqlite3 '" + copy.string() +
                              "' \"SELECT COUNT(*) FROM system_logs WHERE event_type = 'app_started'\")\" = 1 ]";
    EXPECT_EQ(std::system(check.c_str()), 0) << "korvessa.db alone lacks the start's log entry";
}


// Every control of every screen can be reached on a small screen: inside the window once
// scrolled to, on a 1024 x 600 screen and at a scale of 2 on a 1920 x 1080 one (960 x 540),
// both under the window's old least size of 1280 x 720.
struct SmallScreenCase {
    const char* tag;
    int width;
    int height;
    int scale;
};

class DesktopWindowReach : public DesktopWindow, public ::testing::WithParamInterface<SmallScreenCase> {
protected:
    Screen screen() const override { return {GetParam().width, GetParam().height}; }
};

std::string listed(const std::vector<ShownControl>& controls) {
    std::ostringstream o;
    for (const auto& c : controls)
        o << "\n  " << c.value << " \"" << c.name << "\" at " << c.x << "," << c.y << " " << c.width << "x" << c.height;
    return o.str();
}

TEST_P(DesktopWindowReach, EveryControlOfEachScreenIsInsideTheWindow) {
    auto bus = AccessibilityBus::start(x_->display());
    ASSERT_TRUE(bus) << "the accessibility bus did not start (install the dbus-daemon and at-spi2-core packages)";
    auto environment = env(bus->address());
    if (GetParam().scale != 1) environment.push_back("GDK_SCALE=" + std::to_string(GetParam().scale));
    Program app({program_path().string()}, environment);
    ASSERT_TRUE(app.wait_for("[Window] Front end connected", kStartLimit)) << app.output();
    ASSERT_TRUE(eventually([&] { return has_heading(bus->address(), kAppName, "Projects") == true; }, kWindowLimit))
        << app.output();
    // The window fits the screen (no window manager here to do it), in device pixels.
    ASSERT_TRUE(eventually([&] {
        auto w = x_->viewable_window("Korvessa");
        return w && w->width <= GetParam().width && w->height <= GetParam().height;
    }, kWindowLimit)) << app.output();

    // One project with one completed 3 x 3 scan, ranked 2 everywhere.
    const fs::path db = root_ / "data" / "com.korvessa.desktop" / "korvessa.db";
    std::ostringstream sql;
    sql << "INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, grid_size, "
           "grid_spacing_meters, grid_shape, created_at, updated_at) VALUES ('p1', 'Reach Co', 'Acme Plumbing', "
           "'1 Main St', 52.52, 13.405, '[\"plumber\"]', 3, 500, 'square', '2026-01-01T10:00:00Z', "
           "'2026-01-01T10:00:00Z');"
        << "INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, started_at, completed_at, "
           "grid_spacing_meters) VALUES ('s1', 'p1', 'plumber', 'completed', 9, 9, '2026-01-02T10:00:00Z', "
           "'2026-01-02T10:05:00Z', 500);";
    for (int i = 0; i < 9; ++i)
        sql << "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, top_results, scanned_at, "
               "is_center) VALUES ('r" << i << "', 's1', " << 52.52 + (i / 3 - 1) * 0.0045 << ", "
            << 13.405 + (i % 3 - 1) * 0.0074 << ", 2, 1, '[]', '2026-01-02T10:01:00Z', " << (i == 4 ? 1 : 0) << ");";
    const std::string command = "sqlite3 '" + db.string() + "' \"" + sql.str() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string& a11y = bus->address();
    const std::string tag = GetParam().tag;
    auto go = [&](Role role, const std::string& name) {
        return eventually([&] { return press(a11y, kAppName, role, name) == true; }, kWindowLimit);
    };
    auto heading = [&](const std::string& name) {
        return eventually([&] { return has_heading(a11y, kAppName, name) == true; }, kWindowLimit);
    };
    auto shows = [&](Role role, const std::string& name) {
        return eventually([&] { return has_control(a11y, kAppName, role, name) == true; }, kWindowLimit);
    };
    auto all_inside = [&](const std::string& where) {
        ShownControl window;
        std::optional<std::vector<ShownControl>> outside;
        // Read again until the screen has laid out (a first read can come before the last answer's render).
        bool ok = eventually([&] {
            outside = controls_outside_window(a11y, kAppName, window);
            return outside && outside->empty();
        }, std::chrono::seconds(30));
        EXPECT_TRUE(ok) << where << ": " << (outside ? "controls outside the " + std::to_string(window.width) + "x" +
                                                          std::to_string(window.height) + " window:" + listed(*outside)
                                                    : std::string("the tree could not be read"));
        EXPECT_EQ(x_->screenshot(build_dir() / "artifacts" / ("desktop-reach-" + tag + "-" + where + ".png")), "");
    };

    // The list is read when the Projects screen opens: away and back.
    ASSERT_TRUE(go(Role::link, "Schedules"));
    ASSERT_TRUE(heading("Scheduled Scans"));
    all_inside("schedules");
    ASSERT_TRUE(go(Role::link, "Projects"));
    ASSERT_TRUE(shows(Role::link, "Reach Co"));
    all_inside("projects");
    ASSERT_TRUE(go(Role::button, "New Project"));
    ASSERT_TRUE(shows(Role::button, "Cancel"));
    all_inside("new-project");
    ASSERT_TRUE(go(Role::button, "Cancel"));

    ASSERT_TRUE(go(Role::link, "Reach Co"));
    ASSERT_TRUE(shows(Role::button, "Open map"));
    all_inside("dashboard");
    ASSERT_TRUE(go(Role::button, "Open map"));
    ASSERT_TRUE(shows(Role::button, "Edit Project"));
    all_inside("scan-view");
    ASSERT_TRUE(go(Role::button, "Rank 2, row 1, point 1"));
    ASSERT_TRUE(shows(Role::button, "Close"));
    // The press scrolls the screen to the marker once the panel is open: Close is still the
    // one a click at its middle reaches, not the page head over it.
    EXPECT_TRUE(
        eventually([&] { return takes_a_press_at_its_middle(a11y, kAppName, Role::button, "Close") == true; },
                   std::chrono::seconds(30)))
        << "the point detail's Close is under something";
    EXPECT_EQ(
        x_->screenshot(build_dir() / "artifacts" / ("desktop-reach-" + tag + "-point-detail-pressed.png")),
        "");
    all_inside("point-detail");
    ASSERT_TRUE(go(Role::button, "Close"));
    ASSERT_TRUE(go(Role::button, "Edit Project"));
    ASSERT_TRUE(shows(Role::button, "Save Changes"));
    all_inside("edit-project");
    ASSERT_TRUE(go(Role::button, "Cancel"));

    ASSERT_TRUE(go(Role::link, "Settings"));
    ASSERT_TRUE(heading("Settings"));
    for (const char* section : {"Scanning", "Results", "DataForSEO", "White Label", "Application", "Help"}) {
        ASSERT_TRUE(go(Role::button, section));
        std::string where = std::string("settings-") + section;
        std::replace(where.begin(), where.end(), ' ', '-');
        all_inside(where);
    }
    for (const auto& [link, title] : {std::pair{"Logs", "System Log"}, std::pair{"Instructions", "Instructions"},
                                      std::pair{"AI & MCP", "AI & MCP"}}) {
        ASSERT_TRUE(go(Role::link, link));
        ASSERT_TRUE(heading(title)) << link;
        std::string where = link;
        std::replace(where.begin(), where.end(), ' ', '-');
        std::replace(where.begin(), where.end(), '&', 'n');
        all_inside(where);
    }
    app.terminate();
    EXPECT_EQ(app.wait_exit(kWindowLimit), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(SmallScreens, DesktopWindowReach,
                         ::testing::Values(SmallScreenCase{"1024x600", 1024, 600, 1},
                                           SmallScreenCase{"1920x1080-x2", 1920, 1080, 2}),
                         [](const auto& info) {
                             std::string name = info.param.tag;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return "Screen" + name;
                         });

// What a person sees of a drop-down's value: the colour most of its box has
// (the background) and how far its most different pixel (the text) stands
// from it, as a WCAG contrast ratio.
struct BoxLook {
    XServer::Rgb background;
    double background_luminance = 0;
    double text_contrast = 1;
};

double channel(unsigned v) {
    double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(const XServer::Rgb& c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

std::optional<BoxLook> look_at(const std::vector<XServer::Rgb>& pixels) {
    if (pixels.empty()) return std::nullopt;
    std::map<unsigned, int> counts;
    for (const auto& p : pixels) ++counts[(p.r << 16) | (p.g << 8) | p.b];
    auto most = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    BoxLook look;
    look.background = {most->first >> 16, (most->first >> 8) & 0xff, most->first & 0xff};
    look.background_luminance = luminance(look.background);
    for (const auto& p : pixels) look.text_contrast = std::max(look.text_contrast, contrast(luminance(p), look.background_luminance));
    return look;
}

std::string describe(const ShownControl& c, const BoxLook& look) {
    std::ostringstream o;
    o << '"' << c.name << "\" showing \"" << c.value << "\" at " << c.x << "," << c.y << " " << c.width << "x" << c.height
      << ": background rgb(" << look.background.r << "," << look.background.g << "," << look.background.b
      << "), text contrast " << look.text_contrast;
    return o.str();
}

// The drop-downs of the Settings screen's Application section, in the window
// under a light and a dark GTK theme: WebKitGTK draws a native select with the
// theme's colours, so each must be drawn by the page to show its value.
struct DropDownCase {
    const char* gtk_theme;
    int width;
    int height;
};

class DesktopWindowDropDowns : public DesktopWindow, public ::testing::WithParamInterface<DropDownCase> {
protected:
    Screen screen() const override { return {GetParam().width, GetParam().height}; }
};

TEST_P(DesktopWindowDropDowns, ShowTheirValueOnTheDarkTheme) {
    auto bus = AccessibilityBus::start(x_->display());
    ASSERT_TRUE(bus) << "the accessibility bus did not start (install the dbus-daemon and at-spi2-core packages)";
    auto environment = env(bus->address());
    environment.push_back(std::string("GTK_THEME=") + GetParam().gtk_theme);
    Program app({program_path().string()}, environment);
    ASSERT_TRUE(app.wait_for("[Window] Front end connected", kStartLimit)) << app.output();
    ASSERT_TRUE(eventually([&] { return has_heading(bus->address(), kAppName, "Projects") == true; }, kWindowLimit))
        << app.output();
    // Below its first size the window is made as small as the screen.
    const int width = screen().width, height = screen().height;
    ASSERT_TRUE(eventually([&] { return x_->place("Korvessa", width, height); }, kWindowLimit));
    ASSERT_TRUE(eventually([&] {
        auto w = x_->viewable_window("Korvessa");
        return w && w->width <= width && w->height <= height;
    }, kWindowLimit));
    ASSERT_TRUE(eventually([&] { return press(bus->address(), kAppName, Role::link, "Settings") == true; }, kWindowLimit));
    ASSERT_TRUE(eventually([&] { return has_heading(bus->address(), kAppName, "Settings") == true; }, kWindowLimit));
    ASSERT_TRUE(eventually([&] { return press(bus->address(), kAppName, Role::button, "Application") == true; }, kWindowLimit));
    // Formats (date, time, distance, week) and Application (size, close, missed scans, map theme).
    std::optional<std::vector<ShownControl>> controls;
    ASSERT_TRUE(eventually([&] { return (controls = drop_downs(bus->address(), kAppName)) && controls->size() >= 8; },
                           kWindowLimit))
        << (controls ? std::to_string(controls->size()) + " drop-downs" : "the tree could not be read");

    const std::string theme = GetParam().gtk_theme;
    const std::string tag = (theme.find("dark") != std::string::npos ? "dark-" : "light-") +
                            std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height);
    const std::size_t count = controls->size();
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<BoxLook> look;
        ShownControl c;
        // Scrolled into view, then read once the page has painted there.
        EXPECT_TRUE(eventually([&] {
            auto now = drop_downs(bus->address(), kAppName, static_cast<int>(i));
            if (!now || now->size() <= i) return false;
            c = (*now)[i];
            // The value's part of the box: inside its rounded border, left of the arrow.
            look = look_at(x_->region(c.x + 14, c.y + 10, c.width - 58, c.height - 20));
            return look && look->text_contrast >= 7 && look->background_luminance < 0.05;
        }, std::chrono::seconds(20)))
            << (look ? describe(c, *look) : "\"" + c.name + "\" is not on the screen");
        EXPECT_FALSE(c.value.empty()) << "\"" << c.name << "\" shows no value to assistive technology";
        if (i == 0 || i + 1 == count)
            EXPECT_EQ(x_->screenshot(build_dir() / "artifacts" / ("desktop-selects-" + tag + "-" + std::to_string(i) + ".png")), "");
    }
    // The number and text fields of the scan settings, for a look at their spin buttons.
    ASSERT_TRUE(eventually([&] { return press(bus->address(), kAppName, Role::button, "Scanning") == true; }, kWindowLimit));
    ASSERT_TRUE(eventually([&] {
        return press(bus->address(), kAppName, Role::button, "Show Advanced Scan Settings") == true;
    }, kWindowLimit));
    EXPECT_TRUE(eventually([&] {
        auto now = drop_downs(bus->address(), kAppName, 0);
        return now && now->size() == 1 && now->front().name == "Default Grid Size";
    }, kWindowLimit));
    EXPECT_EQ(x_->screenshot(build_dir() / "artifacts" / ("desktop-scan-fields-" + tag + ".png")), "");
    app.terminate();
    EXPECT_EQ(app.wait_exit(kWindowLimit), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(GtkThemes, DesktopWindowDropDowns,
                         ::testing::Values(DropDownCase{"Adwaita", 1366, 768}, DropDownCase{"Adwaita:dark", 1024, 700}),
                         [](const auto& info) {
                             return std::string(std::string(info.param.gtk_theme).find("dark") != std::string::npos ? "Dark" : "Light") +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace korvessa::testing
