/*
 * Checks the commands for the close action, the tray, quitting and autostart by calling them and
 * then reading the result back. The close action is read through its own getter, hiding through
 * the fixture's window, and quitting through a callback put into state.shell. Autostart works on a
 * real desktop entry file in a temporary folder, which the test also rewrites by hand.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

using WindowCommands = CommandsFixture;

TEST_F(WindowCommands, CloseActionKeepsTrayAndQuitAndMakesAnythingElseAsk) {
    EXPECT_EQ(ok("get_close_action"), "ask");
    // Pairs of the action given and the one read back. The match is exact: "Tray" with a capital
    // is accepted without an error but stored as "ask".
    const std::pair<std::string, std::string> cases[] = {
        {"tray", "tray"}, {"quit", "quit"}, {"Tray", "ask"}, {"", "ask"}, {"minimize", "ask"}};
    for (const auto& [given, stored] : cases) {
        EXPECT_EQ(ok("set_close_action", {{"action", given}}), json::Value()) << given;
        EXPECT_EQ(ok("get_close_action"), stored) << given;
    }
    // A wrong JSON type is an error, unlike an unknown string, which falls back to "ask".
    EXPECT_EQ(error("set_close_action", {{"action", 1}}),
              "invalid args `action` for command `set_close_action`: invalid type: integer `1`, expected a string");
}

TEST_F(WindowCommands, HideToTrayHidesTheWindowAndQuitEndsTheProcess) {
    window->report(1, true, true);
    // Asserted first, because a window that was hidden from the start would let the check after
    // hide_to_tray pass for nothing.
    ASSERT_TRUE(window->is_visible());
    EXPECT_EQ(ok("hide_to_tray"), json::Value());
    EXPECT_FALSE(window->is_visible());

    // Empty until quit is called, and an empty optional does not equal 0, so a command that skips
    // the callback fails the test.
    std::optional<int> code;
    state.shell.quit = [&code](int c) { code = c; };
    (void)call("quit_app");
    EXPECT_EQ(code, 0);
}

TEST_F(WindowCommands, AutostartIsAddedRemovedAndReadBack) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-cmd-" + std::to_string(::getpid()));
    // The entry names a program that exists: one that is gone reads as off.
    const fs::path program = dir / "korvessa";
    fs::create_directories(dir);
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    state.shell.autostart =
        std::make_shared<platform::XdgAutostart>(dir / platform::kAutostartFileName, program);
    EXPECT_EQ(ok("get_autostart"), false);
    EXPECT_EQ(ok("set_autostart", {{"enabled", true}}), true);
    EXPECT_EQ(ok("get_autostart"), true);
    EXPECT_EQ(ok("set_autostart", {{"enabled", false}}), false);
    EXPECT_EQ(ok("get_autostart"), false);
    // An entry switched off in the desktop's session settings is not on.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        // Opening the stream truncates the file, so the entry that the previous step switched on
        // is replaced by one that is switched off. Enabling must then overcome that switch, not
        // merely notice that a file exists.
        std::ofstream(dir / platform::kAutostartFileName)
            << "[Desktop Entry]\nType=Application\nExec=\"" << program.string() << "\" --minimized\n"
            << off << "\n";
        EXPECT_EQ(ok("get_autostart"), false) << off;
        EXPECT_EQ(ok("set_autostart", {{"enabled", true}}), true) << off;
    }
    EXPECT_EQ(error("set_autostart", {{"enabled", "yes"}}),
              "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a boolean");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvessa::testing
