#pragma once
// What a screen reader would read of the window: a private accessibility
// bus for one test, and the accessibility tree (AT-SPI) that WebKit builds
// from the page the program shows.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::testing {

class AccessibilityBus {
   public:
    // Starts a private accessibility bus (dbus-daemon with the AT-SPI
    // configuration) and the AT-SPI registry on it, for the X display
    // `display`; nothing when either does not start within `limit`. No
    // session bus is needed: a program finds this bus by AT_SPI_BUS_ADDRESS.
    static std::optional<AccessibilityBus> start(const std::string& display,
                                                 std::chrono::seconds limit = std::chrono::seconds(30));
    AccessibilityBus(AccessibilityBus&& other) noexcept
        : bus_(other.bus_), registry_(other.registry_), address_(std::move(other.address_)) {
        other.bus_ = other.registry_ = -1;
    }
    AccessibilityBus(const AccessibilityBus&) = delete;
    ~AccessibilityBus();

    [[nodiscard]] const std::string& address() const { return address_; }

   private:
    AccessibilityBus(pid_t bus, pid_t registry, std::string address)
        : bus_(bus), registry_(registry), address_(std::move(address)) {}
    pid_t bus_;
    pid_t registry_;
    std::string address_;
};

// Whether the accessibility tree of the program named `program` on that bus
// holds a heading whose name is `heading`. Nothing when the tree could not be
// read within `limit` (no such program yet, or the bus did not answer).
// Each look runs in a child process of its own, so no AT-SPI client state
// outlives it.
std::optional<bool> has_heading(const std::string& bus_address, const std::string& program,
                                const std::string& heading,
                                std::chrono::seconds limit = std::chrono::seconds(20));

// Presses the first element of the program's tree with that role and name
// (its default action, as a screen reader's user would). True when pressed,
// false when there is no such element, nothing when the tree could not be read.
enum class Role { link, button };
std::optional<bool> press(const std::string& bus_address, const std::string& program, Role role,
                          const std::string& name, std::chrono::seconds limit = std::chrono::seconds(20));

// Whether the program's tree holds an element with that role and name; nothing
// when the tree could not be read.
std::optional<bool> has_control(const std::string& bus_address, const std::string& program, Role role,
                                const std::string& name, std::chrono::seconds limit = std::chrono::seconds(20));

// Whether a press at the middle of the first element with that role and name
// lands on it: the page's deepest element at that point is the element or one
// inside it, not something drawn over it. Nothing when the tree could not be
// read or there is no such element.
std::optional<bool> takes_a_press_at_its_middle(const std::string& bus_address, const std::string& program,
                                                Role role, const std::string& name,
                                                std::chrono::seconds limit = std::chrono::seconds(20));

// A drop-down (combo box) of the page: its accessible name, the text of its
// chosen entry, and its box on the screen (pixels of the root window).
struct ShownControl {
    std::string name;
    std::string value;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The page's drop-downs in document order, the `scroll_to`-th (when given)
// first scrolled into view. Nothing when the tree could not be read.
std::optional<std::vector<ShownControl>> drop_downs(const std::string& bus_address, const std::string& program,
                                                    std::optional<int> scroll_to = std::nullopt,
                                                    std::chrono::seconds limit = std::chrono::seconds(20));

// The page's controls (buttons, links, fields, drop-downs, check boxes, tabs)
// that stay outside the program's window even once each is scrolled into
// view, as `value` the role; `window` gets the window's own box in the same
// coordinates. Nothing when the tree could not be read.
std::optional<std::vector<ShownControl>> controls_outside_window(const std::string& bus_address, const std::string& program,
                                                                 ShownControl& window,
                                                                 std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace korvessa::testing
