/*
 * Launches an Xvfb process and then looks at it from outside as an ordinary X client. start()
 * forks the server, learns its display number through a pipe and hands the process to an XServer,
 * whose destructor stops it. Each query opens a fresh connection through DisplayHandle and drops
 * it on return, so the calls share only the display name. Window calls match titles among the root
 * window's children, while the pixel calls read the root window's image.
 */
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvessa::testing {

std::optional<XServer> XServer::start(int width, int height, std::chrono::seconds limit) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    // The depth of 24 matters beyond startup: the pixel readers below shift by 16 and 8 bits,
    // which fits 8 bits per channel with red on top.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDERR_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        // The pipe is made without close-on-exec, so the descriptor keeps its number across exec
        // and Xvfb can write to it.
        std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 "-nolisten", "unix", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fds[0], &set);
        // Both the set and the timeout are rebuilt on each pass because select() may change them.
        // The 200 ms slice lets the loop check the deadline even when the server stays silent.
        timeval tv{0, 200'000};
        if (::select(fds[0] + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char buf[32];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // The parent has closed its own write end, so a child that exits early, for example with
        // 127 when Xvfb is not installed, shows up here as end of file instead of using up the
        // whole limit.
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    // Drops the newline and what follows it: "99\n" becomes "99", and the display name ":99".
    number.resize(number.find('\n'));
    return XServer(pid, ":" + number);
}

XServer::~XServer() {
    // A moved-from object holds -1, and kill(-1) would signal every process the user may signal,
    // so this check must come first.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

namespace {

struct DisplayHandle {
    explicit DisplayHandle(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~DisplayHandle() {
        if (d) XCloseDisplay(d);
    }
    Display* d;
};

// Reads the WM_NAME property. The string belongs to Xlib and is copied before XFree; an untitled
// window gives an empty string.
std::string title_of(Display* d, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// Calls f for the direct children of the root, in stacking order from the bottom up. The loop
// cannot be stopped early, so callers that want a single window keep a flag and return at once
// when it is set.
template <class F>
void for_each_top_level(Display* d, F f) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) f(children[i]);
    if (children) XFree(children);
}

}  // namespace

std::optional<XServer::WindowInfo> XServer::viewable_window(const std::string& title) const {
    DisplayHandle h(display_);
    if (!h.d) return std::nullopt;
    std::optional<WindowInfo> found;
    for_each_top_level(h.d, [&](Window w) {
        if (found || title_of(h.d, w) != title) return;
        XWindowAttributes a;
        // IsViewable requires the window and its ancestors to be mapped, so a hidden window with
        // the right title is passed over and the search goes on.
        if (XGetWindowAttributes(h.d, w, &a) && a.map_state == IsViewable) found = WindowInfo{a.width, a.height};
    });
    return found;
}

bool XServer::has_window(const std::string& title) const {
    DisplayHandle h(display_);
    if (!h.d) return false;
    bool found = false;
    for_each_top_level(h.d, [&](Window w) { found = found || title_of(h.d, w) == title; });
    return found;
}

bool XServer::request_close(const std::string& title) const {
    DisplayHandle h(display_);
    if (!h.d) return false;
    bool sent = false;
    for_each_top_level(h.d, [&](Window w) {
        if (sent || title_of(h.d, w) != title) return;
        XWindowAttributes a;
        if (!XGetWindowAttributes(h.d, w, &a) || a.map_state != IsViewable) return;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(h.d, "WM_PROTOCOLS", False);
        // Format 32 makes the receiver read the payload as the longs in data.l, where the protocol
        // atom and the timestamp go.
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(h.d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window. True means only that the request was sent; the program may close later or
        // refuse.
        sent = XSendEvent(h.d, w, False, NoEventMask, &e) != 0;
    });
    XFlush(h.d);
    return sent;
}

bool XServer::place(const std::string& title, int width, int height) const {
    DisplayHandle h(display_);
    if (!h.d) return false;
    bool placed = false;
    for_each_top_level(h.d, [&](Window w) {
        if (placed || title_of(h.d, w) != title) return;
        XWindowAttributes a;
        if (!XGetWindowAttributes(h.d, w, &a) || a.map_state != IsViewable) return;
        XMoveResizeWindow(h.d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        placed = true;
    });
    // Waits until the server has handled the move, so a following size query sees the new
    // geometry. The program's own repaint may still come later.
    XSync(h.d, False);
    return placed;
}

long XServer::dark_pixels() const {
    DisplayHandle h(display_);
    if (!h.d) return 0;
    Window root = DefaultRootWindow(h.d);
    XWindowAttributes a;
    XGetWindowAttributes(h.d, root, &a);
    XImage* image = XGetImage(h.d, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (!image) return 0;
    long dark = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            unsigned r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8, b = p & image->blue_mask;
            // The channels are summed without weights: (79, 80, 80) gives 239 and counts as dark,
            // (80, 80, 80) gives 240 and does not.
            if (r + g + b < 240) ++dark;
        }
    XDestroyImage(image);
    return dark;
}

std::vector<XServer::Rgb> XServer::region(int x, int y, int width, int height) const {
    std::vector<Rgb> out;
    DisplayHandle h(display_);
    if (!h.d || width <= 0 || height <= 0) return out;
    Window root = DefaultRootWindow(h.d);
    XWindowAttributes a;
    XGetWindowAttributes(h.d, root, &a);
    // Checked beforehand because XGetImage raises an X error for a box that leaves the screen. On
    // a 1280 wide screen, x = 1270 with width 10 passes and width 11 does not.
    if (x < 0 || y < 0 || x + width > a.width || y + height > a.height) return out;
    XImage* image = XGetImage(h.d, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Rows form the outer loop, so the pixel at (i, j) of the box ends up at index j * width + i.
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            unsigned long p = XGetPixel(image, i, j);
            out.push_back({static_cast<unsigned>((p & image->red_mask) >> 16), static_cast<unsigned>((p & image->green_mask) >> 8),
                           static_cast<unsigned>(p & image->blue_mask)});
        }
    XDestroyImage(image);
    return out;
}

std::string XServer::screenshot(const std::filesystem::path& png) const {
    DisplayHandle h(display_);
    if (!h.d) return "cannot open " + display_;
    Window root = DefaultRootWindow(h.d);
    XWindowAttributes a;
    XGetWindowAttributes(h.d, root, &a);
    XImage* image = XGetImage(h.d, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (!image) return "XGetImage failed";
    std::filesystem::create_directories(png.parent_path());
    FILE* out = std::fopen(png.c_str(), "wb");
    if (!out) {
        XDestroyImage(image);
        return "cannot write " + png.string();
    }
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        std::fclose(out);
        XDestroyImage(image);
        return "PNG encoding failed";
    }
    png_init_io(writer, out);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(a.width), static_cast<png_uint_32>(a.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    // One buffer serves all rows, three bytes per pixel, matching the 8-bit RGB header written
    // above.
    std::vector<png_byte> row(static_cast<std::size_t>(a.width) * 3);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            row[x * 3 + 0] = static_cast<png_byte>((p & image->red_mask) >> 16);
            row[x * 3 + 1] = static_cast<png_byte>((p & image->green_mask) >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p & image->blue_mask);
        }
        png_write_row(writer, row.data());
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    std::fclose(out);
    XDestroyImage(image);
    return "";
}

}  // namespace korvessa::testing
