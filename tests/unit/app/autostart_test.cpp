#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, TheEntryStartsTheProgramHiddenWithItsPathQuoted) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/usr/bin/korvessa", R"(Exec="/usr/bin/korvessa" --minimized)", "/usr/bin/korvessa"},
        {"/home/me/My Apps/korvessa", R"(Exec="/home/me/My Apps/korvessa" --minimized)", "/home/me/My Apps/korvessa"},
        {"/opt/100%/korvessa", R"(Exec="/opt/100%%/korvessa" --minimized)", "/opt/100%/korvessa"},
        {"/opt/a\"b$c`d/korvessa", R"(Exec="/opt/a\\"b\\$c\\`d/korvessa" --minimized)", "/opt/a\"b$c`d/korvessa"},
        {"/opt/back\\slash/korvessa", R"(Exec="/opt/back\\\\slash/korvessa" --minimized)",
         R"(/opt/back\\slash/korvessa)"},
    };
    for (const auto& [program, exec_line, try_exec] : cases) {
        auto text = autostart_entry_text(program);
        ASSERT_TRUE(text) << program;
        EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n")) << *text;
        EXPECT_NE(text->find("\nIcon=com.korvessa.Korvessa\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\n" + exec_line + "\n"), std::string::npos) << program << "\n" << *text;
        // Gone with the program: the entry is skipped when it no longer exists.
        EXPECT_NE(text->find("\nTryExec=" + try_exec + "\n"), std::string::npos) << *text;
        EXPECT_EQ(autostart_entry_program(*text), fs::path(program)) << *text;
    }
    EXPECT_FALSE(autostart_entry_text("/opt/evil\nExec=rm -rf ~/korvessa"));
}

TEST(Autostart, TheProgramIsWhereTheRunningFileWasEvenAfterAnUpgradeReplacedIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/korvessa", "/usr/bin/korvessa"},
        {"/usr/bin/korvessa (deleted)", "/usr/bin/korvessa"},
        {"/home/me/My Apps/korvessa", "/home/me/My Apps/korvessa"},
    };
    for (const auto& [link, program] : cases) EXPECT_EQ(program_from_exe_link(link), program) << link;
}

TEST(Autostart, AddingAndRemovingTheRegistrationIsReadBack) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    XdgAutostart autostart(dir / "autostart" / kAutostartFileName, "/usr/bin/korvessa");

    EXPECT_EQ(autostart.is_enabled().value(), false);
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.is_enabled().value(), true);
    std::ifstream in(dir / "autostart" / kAutostartFileName);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("Exec=\"/usr/bin/korvessa\" --minimized"), std::string::npos);

    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_EQ(autostart.is_enabled().value(), false);
    EXPECT_TRUE(autostart.set_enabled(false)) << "removing twice is no error";
    fs::remove_all(dir);
}

// Start at sign-in switched on under the older id: at start the entry is
// replaced by the current one, for the program the older one named.
TEST(Autostart, AnEntryUnderTheOlderIdIsReplacedByTheCurrentOne) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-legacy-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path legacy = dir / kLegacyAutostartFileName;
    const fs::path current = dir / kAutostartFileName;
    ASSERT_NE(legacy, current);
    // As the older releases wrote it: no TryExec.
    std::ofstream(legacy) << "[Desktop Entry]\nType=Application\nName=Korvessa\nIcon=com.korvessa.desktop\n"
                             "Exec=\"/opt/My Apps/korvessa\" --minimized\nTerminal=false\n";
    XdgAutostart autostart(current, "/home/me/build/korvessa");
    EXPECT_EQ(autostart.replace_legacy(legacy).value(), true);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(autostart.is_enabled().value(), true);
    std::ifstream in(current);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), autostart_entry_text("/opt/My Apps/korvessa").value());

    // Nothing to replace: nothing changes; an unreadable older entry names
    // the running program.
    EXPECT_EQ(autostart.replace_legacy(legacy).value(), false);
    std::ofstream(legacy) << "[Desktop Entry]\nExec=somewhere else\n";
    EXPECT_EQ(autostart.replace_legacy(legacy).value(), true);
    std::ifstream again(current);
    std::stringstream replaced;
    replaced << again.rdbuf();
    EXPECT_EQ(replaced.str(), autostart_entry_text("/home/me/build/korvessa").value());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvessa::platform
