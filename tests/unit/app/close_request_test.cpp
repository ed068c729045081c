/*
 * Checks what closing the window does under each stored setting: quit, hide, or ask through an
 * event. The request handler gets everything from the application state, so the fixture puts in a
 * database in memory, a window, and callbacks that record the quit code and the event names.
 */
#include "app/close_request.hpp"

#include "db/settings.hpp"

#include <gtest/gtest.h>

namespace korvessa::app {
namespace {

// The callbacks keep the address of this object, so a fixture has to stay where it was built. The
// quit code is optional to tell "never called" from a quit with code 0.
struct Fixture {
    Fixture() {
        auto opened = db::Database::open_in_memory();
        EXPECT_TRUE(opened);
        state.db = *opened;
        state.shell.window = window;
        state.shell.quit = [this](int code) { quit_code = code; };
        state.events->subscribe([this](const std::string& n, const std::string&) { events.push_back(n); });
        window->report(1, true, true);
    }
    AppState state;
    std::shared_ptr<platform::BrowserWindow> window = std::make_shared<platform::BrowserWindow>();
    std::optional<int> quit_code;
    std::vector<std::string> events;
};

TEST(CloseRequest, FollowsTheStoredCloseAction) {
    {
        Fixture f;
        ASSERT_TRUE(db::set_close_action_setting(*f.state.db, models::CloseAction::quit));
        EXPECT_EQ(handle_close_request(f.state), CloseOutcome::quit);
        EXPECT_EQ(f.quit_code, 0);
        EXPECT_TRUE(f.events.empty());
    }
    {
        Fixture f;
        ASSERT_TRUE(db::set_close_action_setting(*f.state.db, models::CloseAction::tray));
        EXPECT_EQ(handle_close_request(f.state), CloseOutcome::hidden);
        EXPECT_FALSE(f.window->is_visible());
        EXPECT_FALSE(f.quit_code);
        EXPECT_TRUE(f.events.empty());
    }
    {
        // Nothing is stored here, so this also fixes the default: ask, and leave the window
        // visible.
        Fixture f;
        EXPECT_EQ(handle_close_request(f.state), CloseOutcome::asked);
        EXPECT_EQ(f.events, std::vector<std::string>{"close-requested"});
        EXPECT_TRUE(f.window->is_visible());
    }
}

// The stored action is "quit", so asking can only come from the failed read. A setting that can't
// be read must not end the program.
TEST(CloseRequest, AnUnreadableCloseActionAsksTheUser) {
    Fixture f;
    ASSERT_TRUE(f.state.db->with_connection([](db::LockedConnection& c) {
        // A NULL in this column fails every settings read.
        return c.execute_batch("UPDATE settings SET close_action = 'quit', min_delay_ms = NULL WHERE id = 1");
    }));
    EXPECT_EQ(handle_close_request(f.state), CloseOutcome::asked);
    EXPECT_FALSE(f.quit_code);
}

}  // namespace
}  // namespace korvessa::app
