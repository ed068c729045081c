/*
 * Inspects a running program through its AT-SPI accessibility tree, and starts the private bus
 * such a tree is served on. Queries are made in a forked child that walks the tree and answers
 * with its exit code and, for lists, with tab-separated rows over a pipe; the parent waits up to a
 * limit, then kills the child. An empty optional therefore means the question could not be
 * answered, while false or an empty list is a real answer. The bus must be started first, since
 * its address is what the queries connect to.
 */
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

// Reads until the first newline, end of file or the limit, and returns the text before that
// newline. Without a newline the result is empty even if some text came; whatever follows the
// newline in the same read is dropped.
std::string read_line(int fd, std::chrono::seconds limit) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
        // The set and the timeout are filled anew each round, because select overwrites both. The
        // 200 ms slices let the loop look at the deadline while nothing arrives.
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
// Children past this count are passed over without an error, so a control there reads as not
// present.
constexpr int kMaxChildren = 500;
// Counted over one whole walk, not per level: the 20,000th node is still looked at and the next
// one ends its branch with false.
constexpr int kMaxNodes = 20'000;

// Holds the heading by reference, so the string must outlive the walk. The node count is shared by
// all levels of the recursion.
struct Walk {
    const std::string& heading;
    int nodes = 0;
};

// A name that cannot be read comes back as an empty string, the same as a node without a name.
std::string name_of(AtspiAccessible* a) {
    GError* err = nullptr;
    gchar* name = atspi_accessible_get_name(a, &err);
    std::string out = name ? name : "";
    g_free(name);
    if (err) g_error_free(err);
    return out;
}

// Depth first, the node before its children. A node that gives an error costs only its own branch,
// and the name must match the heading exactly.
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
        // Each child comes with a reference of its own, released once its branch has been walked.
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &err);
        if (err) {
            g_error_free(err);
            // Cleared so that the next call starts with a null error, as GLib requires.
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
    // The desktop's children are the programs registered on this bus.
    gint apps = desktop ? atspi_accessible_get_child_count(desktop, &err) : 0;
    // Goes on after a 1, so when several programs share the name, one of them with the heading is
    // enough for 0.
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

// Calls `visit` on every node of the tree under `a`, in document order, until it returns true.
template <class Visit>
bool walk_tree(AtspiAccessible* a, Visit& visit, int depth, int& nodes) {
    // The caller owns the count and passes it by reference, so the bound holds for the whole tree.
    // Running out of it returns false, just as a walk that reached the end does.
    if (depth > kMaxDepth || ++nodes > kMaxNodes) return false;
    if (visit(a)) return true;
    GError* err = nullptr;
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
        bool done = walk_tree(child, visit, depth + 1, nodes);
        // The reference ends here, after the visit: a visitor that wants to keep a node must take
        // its own with g_object_ref.
        g_object_unref(child);
        if (done) return true;
    }
    return false;
}

// A role that cannot be read becomes the invalid role, which matches no wanted role, so the node
// is passed over.
AtspiRole role_of(AtspiAccessible* a) {
    GError* err = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &err);
    if (err) {
        g_error_free(err);
        return ATSPI_ROLE_INVALID;
    }
    return role;
}

// Runs `body` on the program's tree in a child process; the child's exit
// code (2: no such program) and what it wrote, or nothing when it did not
// end within `limit`.
template <class Body>
std::optional<std::pair<int, std::string>> in_child(const std::string& bus_address, const std::string& program,
                                                    Body body, std::chrono::seconds limit) {
    // The work is done in another process because a call into the tree may block for as long as
    // the other program does not answer, and a process can be killed at the deadline.
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    // From here to the exit everything runs in the child. What the body changes in captured
    // variables stays there; only the exit code and the text in out reach the caller.
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("AT_SPI_BUS_ADDRESS", bus_address.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        if (atspi_init() < 0) ::_exit(2);
        AtspiAccessible* desktop = atspi_get_desktop(0);
        // Stays 2 until a program of that name is found. The body must therefore return another
        // code, or its answer would read as no such program.
        int code = 2;
        std::string out;
        GError* err = nullptr;
        gint apps = desktop ? atspi_accessible_get_child_count(desktop, &err) : 0;
        // Stops at the first program of the name, whatever its body answers.
        for (gint i = 0; !err && i < apps && code == 2; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
            if (err || !app) continue;
            if (name_of(app) == program) code = body(app, out);
            g_object_unref(app);
        }
        std::size_t done = 0;
        // A write to a pipe may take only part of the text, so it goes on from where the last one
        // ended.
        while (done < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // The pipe is emptied before each look at the child. If the parent only waited, a child with
    // more rows than the pipe holds would block in its write and never end. Reads do not block, so
    // the deadline is checked about every 50 ms.
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(fds[0]);
            // Rows that already came are dropped with the child: a cut list must not pass for a
            // whole one.
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child may have written between the last read and its end; the pipe still holds those
    // bytes.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // A child ended by a signal, such as a crash, has no exit code to go by.
    if (!WIFEXITED(status)) return std::nullopt;
    return std::make_pair(WEXITSTATUS(status), text);
}

// The text of a drop-down's chosen entry: its selected item, else its own text.
std::string chosen_text(AtspiAccessible* combo) {
    std::string found;
    int nodes = 0;
    auto visit = [&](AtspiAccessible* a) {
        // The drop-down itself is skipped, or its own selected state could be taken for that of an
        // entry.
        if (a == combo) return false;
        AtspiStateSet* states = atspi_accessible_get_state_set(a);
        bool selected = states && atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        if (states) g_object_unref(states);
        if (selected) found = name_of(a);
        return selected;
    };
    walk_tree(combo, visit, 0, nodes);
    // A selected entry without a name counts as none, and the drop-down's text is tried next.
    if (!found.empty()) return found;
    AtspiText* text = atspi_accessible_get_text_iface(combo);
    // Last resort for a drop-down without a text interface: its accessible name.
    if (!text) return name_of(combo);
    GError* err = nullptr;
    // An end offset of -1 means up to the end of the text.
    gchar* all = atspi_text_get_text(text, 0, -1, &err);
    std::string out = all ? all : "";
    g_free(all);
    if (err) g_error_free(err);
    g_object_unref(text);
    return out;
}

// Tabs and newlines separate the fields and rows sent over the pipe. A name such as "A\tB" sent as
// it is would make seven fields instead of six, and the reader would drop the row.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

// Runs the first action of the first control with this role and exact name. True if the action was
// accepted, false if there is no such control or the action failed, nothing if the program was not
// found or gave no answer in time.
std::optional<bool> press(const std::string& bus_address, const std::string& program, Role role,
                          const std::string& name, std::chrono::seconds limit) {
    const AtspiRole wanted = role == Role::link ? ATSPI_ROLE_LINK : ATSPI_ROLE_PUSH_BUTTON;
    auto r = in_child(bus_address, program, [&](AtspiAccessible* app, std::string&) {
        bool pressed = false;
        int nodes = 0;
        auto visit = [&](AtspiAccessible* a) {
            if (role_of(a) != wanted || name_of(a) != name) return false;
            AtspiAction* action = atspi_accessible_get_action_iface(a);
            // A match that offers no actions is passed over, and the walk goes on to a later one
            // of the same name.
            if (!action) return false;
            GError* err = nullptr;
            pressed = atspi_action_do_action(action, 0, &err);
            if (err) g_error_free(err);
            g_object_unref(action);
            // Ends the walk even when the action failed, so at most one control is pressed.
            return true;
        };
        walk_tree(app, visit, 0, nodes);
        return pressed ? 0 : 1;
    }, limit);
    // Codes above 1 mean the question was never put to the tree, for example 2 when no program has
    // the name.
    if (!r || r->first > 1) return std::nullopt;
    return r->first == 0;
}

// Tells only that the control is in the tree; whether it is visible or can be reached is not
// looked at.
std::optional<bool> has_control(const std::string& bus_address, const std::string& program, Role role,
                                const std::string& name, std::chrono::seconds limit) {
    const AtspiRole wanted = role == Role::link ? ATSPI_ROLE_LINK : ATSPI_ROLE_PUSH_BUTTON;
    auto r = in_child(bus_address, program, [&](AtspiAccessible* app, std::string&) {
        int nodes = 0;
        auto visit = [&](AtspiAccessible* a) { return role_of(a) == wanted && name_of(a) == name; };
        return walk_tree(app, visit, 0, nodes) ? 0 : 1;
    }, limit);
    if (!r || r->first > 1) return std::nullopt;
    return r->first == 0;
}

// Lists the drop-downs in document order with name, chosen text and place on the screen. A program
// without any gives an empty list. The index in scroll_to counts in that same order, from 0.
std::optional<std::vector<ShownControl>> drop_downs(const std::string& bus_address, const std::string& program,
                                                    std::optional<int> scroll_to, std::chrono::seconds limit) {
    auto r = in_child(bus_address, program, [&](AtspiAccessible* app, std::string& out) {
        std::vector<AtspiAccessible*> found;
        int nodes = 0;
        auto visit = [&](AtspiAccessible* a) {
            // The extra reference keeps the node alive after the walk lets go of it; it is
            // released once its row is written.
            if (role_of(a) == ATSPI_ROLE_COMBO_BOX) found.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
            return false;
        };
        walk_tree(app, visit, 0, nodes);
        // An index outside the list scrolls nothing, and the list is still returned.
        if (scroll_to && *scroll_to >= 0 && *scroll_to < static_cast<int>(found.size())) {
            if (AtspiComponent* c = atspi_accessible_get_component_iface(found[static_cast<std::size_t>(*scroll_to)])) {
                GError* err = nullptr;
                atspi_component_scroll_to(c, ATSPI_SCROLL_ANYWHERE, &err);
                if (err) g_error_free(err);
                g_object_unref(c);
                // The page scrolls and paints before the places are read.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        for (AtspiAccessible* a : found) {
            // A drop-down whose place cannot be read is still listed, with zeros, so that
            // positions in the list keep matching scroll_to.
            AtspiRect rect{};
            if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
                GError* err = nullptr;
                AtspiRect* got = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &err);
                if (got) {
                    rect = *got;
                    g_free(got);
                }
                if (err) g_error_free(err);
                g_object_unref(c);
            }
            out += one_line(name_of(a)) + "\t" + one_line(chosen_text(a)) + "\t" + std::to_string(rect.x) + "\t" +
                   std::to_string(rect.y) + "\t" + std::to_string(rect.width) + "\t" + std::to_string(rect.height) +
                   "\n";
            g_object_unref(a);
        }
        return 0;
    }, limit);
    if (!r || r->first != 0) return std::nullopt;
    std::vector<ShownControl> controls;
    std::size_t at = 0;
    while (at < r->second.size()) {
        std::size_t nl = r->second.find('\n', at);
        // A row counts only with its closing newline, so a last row cut short is left out.
        if (nl == std::string::npos) break;
        std::string line = r->second.substr(at, nl - at);
        at = nl + 1;
        std::vector<std::string> f;
        std::size_t s = 0;
        // Cuts at each tab and keeps empty fields: "Size\t\t10\t20\t80\t24" gives Size, an empty
        // text and the four numbers, six fields in all.
        for (std::size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1) f.push_back(line.substr(s, t - s));
        f.push_back(line.substr(s));
        if (f.size() != 6) continue;
        controls.push_back({f[0], f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                            std::atoi(f[5].c_str())});
    }
    return controls;
}

namespace {

// Place in screen coordinates, or nothing when the node has no component interface or the call
// fails.
std::optional<AtspiRect> extents_of(AtspiAccessible* a) {
    AtspiComponent* c = atspi_accessible_get_component_iface(a);
    if (!c) return std::nullopt;
    GError* err = nullptr;
    AtspiRect* got = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &err);
    std::optional<AtspiRect> out;
    if (got) {
        out = *got;
        g_free(got);
    }
    if (err) g_error_free(err);
    g_object_unref(c);
    return out;
}

// The roles a user operates. A control with a role outside this list is never reported by
// controls_outside_window.
bool is_control(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_LINK:
        case ATSPI_ROLE_COMBO_BOX:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON:
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_RADIO_BUTTON:
        case ATSPI_ROLE_PAGE_TAB:
        case ATSPI_ROLE_SLIDER:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Asks the page what lies at the middle of the control, and says true when that is the control or
// something inside it. False means something else lies there, so a press would not reach the
// control.
std::optional<bool> takes_a_press_at_its_middle(const std::string& bus_address, const std::string& program,
                                                Role role, const std::string& name,
                                                std::chrono::seconds limit) {
    const AtspiRole wanted = role == Role::link ? ATSPI_ROLE_LINK : ATSPI_ROLE_PUSH_BUTTON;
    auto r = in_child(
        bus_address, program,
        [&](AtspiAccessible* app, std::string&) {
            AtspiAccessible* document = nullptr;
            AtspiAccessible* target = nullptr;
            int nodes = 0;
            auto visit = [&](AtspiAccessible* a) {
                const AtspiRole got = role_of(a);
                // A parent is visited before its children, so the document around the control is
                // met first. The walk ends at the control, and a document after it would not be
                // seen.
                if (!document && got == ATSPI_ROLE_DOCUMENT_WEB)
                    document = static_cast<AtspiAccessible*>(g_object_ref(a));
                if (got != wanted || name_of(a) != name) return false;
                target = static_cast<AtspiAccessible*>(g_object_ref(a));
                return true;
            };
            walk_tree(app, visit, 0, nodes);
            auto rect = target ? extents_of(target) : std::nullopt;
            // Stays 3 when there is no web document, no such control or no place for it, which the
            // caller gets as an empty optional.
            int code = 3;
            if (document && rect) {
                // Whole-number halves: a control at x 100 with width 81 is tried at x 140.
                const int x = rect->x + rect->width / 2;
                const int y = rect->y + rect->height / 2;
                // The page answers with its deepest element at the point; asked again until it stays.
                AtspiAccessible* at = static_cast<AtspiAccessible*>(g_object_ref(document));
                for (int depth = 0; depth < kMaxDepth; ++depth) {
                    AtspiComponent* c = atspi_accessible_get_component_iface(at);
                    if (!c) break;
                    GError* err = nullptr;
                    AtspiAccessible* child =
                        atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, &err);
                    g_object_unref(c);
                    if (err) g_error_free(err);
                    // No child, or the same node again, means the deepest element has been
                    // reached.
                    if (!child || child == at) {
                        if (child) g_object_unref(child);
                        break;
                    }
                    g_object_unref(at);
                    at = child;
                }
                code = 1;
                // Climbs from the element found towards the root. A label inside a button leads up
                // to the button and gives 0; an overlay's parents do not include the button, so
                // the climb ends with 1.
                for (int depth = 0; at && depth < kMaxDepth; ++depth) {
                    if (at == target) {
                        code = 0;
                        break;
                    }
                    GError* err = nullptr;
                    AtspiAccessible* parent = atspi_accessible_get_parent(at, &err);
                    if (err) g_error_free(err);
                    g_object_unref(at);
                    at = parent;
                }
                // Still held when the control was met or the depth ran out; after climbing past
                // the root it is null.
                if (at) g_object_unref(at);
            }
            if (target) g_object_unref(target);
            if (document) g_object_unref(document);
            return code;
        },
        limit);
    if (!r || r->first > 1) return std::nullopt;
    return r->first == 0;
}

// Lists the visible controls that stay outside the program's window even after being scrolled to.
// The window's own place goes into the window argument, which is left untouched if nothing is
// returned, except that an unreadable list leaves it as it was too.
std::optional<std::vector<ShownControl>> controls_outside_window(const std::string& bus_address, const std::string& program,
                                                                 ShownControl& window, std::chrono::seconds limit) {
    auto r = in_child(bus_address, program, [&](AtspiAccessible* app, std::string& out) {
        std::optional<AtspiRect> frame;
        std::vector<AtspiAccessible*> found;
        int nodes = 0;
        auto visit = [&](AtspiAccessible* a) {
            AtspiRole role = role_of(a);
            // The first frame or window whose place can be read is the one measured against.
            if (!frame && (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW)) frame = extents_of(a);
            if (!is_control(role)) return false;
            AtspiStateSet* states = atspi_accessible_get_state_set(a);
            bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
            if (states) g_object_unref(states);
            if (shown) found.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
            return false;
        };
        walk_tree(app, visit, 0, nodes);
        // Without a window there is nothing to compare with. The kept nodes are released before
        // leaving.
        if (!frame) {
            for (AtspiAccessible* a : found) g_object_unref(a);
            return 3;
        }
        // The window goes first, as a row of the same six fields with the second left empty,
        // because the parent shares no memory with this process.
        out += "window\t\t" + std::to_string(frame->x) + "\t" + std::to_string(frame->y) + "\t" +
               std::to_string(frame->width) + "\t" + std::to_string(frame->height) + "\n";
        for (AtspiAccessible* a : found) {
            if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
                GError* err = nullptr;
                // A control further down a scrolling page is not lost to the user, so each is
                // brought into view before it is measured.
                atspi_component_scroll_to(c, ATSPI_SCROLL_ANYWHERE, &err);
                if (err) g_error_free(err);
                g_object_unref(c);
            }
            auto rect = extents_of(a);
            // Not laid out (a closed disclosure's content, a hidden input): nothing to reach.
            const bool drawn = rect && rect->width > 0 && rect->height > 0;
            // One pixel of slack on each side: with a window at x 0 and width 1280, a control may
            // begin at -1 and end at 1281, but one that ends at 1282 is outside.
            const bool inside = drawn && rect->x >= frame->x - 1 && rect->y >= frame->y - 1 &&
                                rect->x + rect->width <= frame->x + frame->width + 1 &&
                                rect->y + rect->height <= frame->y + frame->height + 1;
            if (drawn && !inside) {
                GError* err = nullptr;
                // In these rows the second field carries the role's name instead of a chosen text.
                gchar* role = atspi_accessible_get_role_name(a, &err);
                if (err) g_error_free(err);
                out += one_line(name_of(a)) + "\t" + (role ? role : "") + "\t" + std::to_string(rect->x) + "\t" +
                       std::to_string(rect->y) + "\t" + std::to_string(rect->width) + "\t" +
                       std::to_string(rect->height) + "\n";
                g_free(role);
            }
            g_object_unref(a);
        }
        return 0;
    }, limit);
    if (!r || r->first != 0) return std::nullopt;
    std::vector<ShownControl> controls;
    std::size_t at = 0;
    bool first = true;
    while (at < r->second.size()) {
        std::size_t nl = r->second.find('\n', at);
        if (nl == std::string::npos) break;
        std::string line = r->second.substr(at, nl - at);
        at = nl + 1;
        std::vector<std::string> f;
        std::size_t s = 0;
        for (std::size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1) f.push_back(line.substr(s, t - s));
        f.push_back(line.substr(s));
        if (f.size() != 6) continue;
        ShownControl c{f[0], f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                       std::atoi(f[5].c_str())};
        // The first row is the window and not a control; it is handed back through the reference.
        if (first) {
            window = c;
            first = false;
        } else {
            controls.push_back(c);
        }
    }
    if (first) return std::nullopt;
    return controls;
}

namespace {

constexpr const char* kBusConfig = "/usr/share/defaults/at-spi2/accessibility.conf";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";

// A pid of 0 or below is left alone, because kill would take it for a process group or for every
// process it may signal. Waiting afterwards leaves no zombie, but has no time limit.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Called only in a forked child, before it becomes another program, so the test's own output is
// not affected.
void quiet() {
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
}

}  // namespace

// Starts a bus daemon and then the registry on it. It returns once the daemon has printed its
// address and the registry has been forked, without waiting for the registry to answer.
std::optional<AccessibilityBus> AccessibilityBus::start(const std::string& display,
                                                        std::chrono::seconds limit) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t bus = ::fork();
    if (bus == 0) {
        ::close(fds[0]);
        quiet();
        std::string config = std::string("--config-file=") + kBusConfig;
        // The address goes to the pipe's own descriptor, so silencing standard output does not
        // lose it. With descriptor 6 the argument is "--print-address=6".
        std::string print = "--print-address=" + std::to_string(fds[1]);
        ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", print.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string address = read_line(fds[0], limit);
    ::close(fds[0]);
    // Also the way out when the fork or the start of the daemon failed: the pipe then has no
    // writer left, and the read ends with nothing.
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

// The registry is a client of the bus, so it is stopped before the bus goes away.
AccessibilityBus::~AccessibilityBus() {
    stop(registry_);
    stop(bus_);
}

// True or false when the program was found, with or without the heading; nothing when it is not on
// the bus, the child crashed or the limit passed.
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
    // A result of 0 means the child is still running. It is asked without blocking, so that the
    // deadline can be kept.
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
