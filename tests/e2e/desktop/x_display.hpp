#pragma once
// A private X server (Xvfb) for the window tests, and what a person would
// see on it: the program's top-level windows and a screenshot.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvessa::testing {

class XServer {
public:
    // Starts Xvfb on a free display number (it reports the number once it
    // accepts clients); nothing when it does not within `limit`.
    static std::optional<XServer> start(int width, int height, std::chrono::seconds limit = std::chrono::seconds(60));
    XServer(XServer&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }
    XServer(const XServer&) = delete;
    ~XServer();

    [[nodiscard]] const std::string& display() const { return display_; }  // ":N"

    struct WindowInfo {
        int width = 0;
        int height = 0;
    };
    // The first viewable top-level window titled `title`.
    [[nodiscard]] std::optional<WindowInfo> viewable_window(const std::string& title) const;
    // Whether any top-level window (mapped or not) has that title.
    [[nodiscard]] bool has_window(const std::string& title) const;
    // Asks the window titled `title` to close, as a window manager's close
    // button does (WM_DELETE_WINDOW). False when there is no such window.
    bool request_close(const std::string& title) const;
    // Moves the viewable window titled `title` to the top left corner and
    // sizes it, as a person would on a small screen. False when there is no such window.
    bool place(const std::string& title, int width, int height) const;
    // How many pixels of the screen are dark (text, once a page has painted).
    [[nodiscard]] long dark_pixels() const;
    // The colours of a box of the screen, row by row; empty when the box is
    // not wholly on the screen.
    struct Rgb {
        unsigned r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };
    [[nodiscard]] std::vector<Rgb> region(int x, int y, int width, int height) const;
    // The whole screen as a PNG file. Error text, or empty on success.
    [[nodiscard]] std::string screenshot(const std::filesystem::path& png) const;

private:
    XServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    std::string display_;
};

}  // namespace korvessa::testing
