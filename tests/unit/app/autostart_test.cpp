#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, TheEntryStartsTheProgramHiddenWithItsPathQuoted) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/korvessa", R"(Exec="/usr/bin/korvessa" --minimized)"},
        {"/home/me/My Apps/korvessa", R"(Exec="/home/me/My Apps/korvessa" --minimized)"},
        {"/opt/100%/korvessa", R"(Exec="/opt/100%%/korvessa" --minimized)"},
        {"/opt/a\"b$c`d/korvessa", R"(Exec="/opt/a\\"b\\$c\\`d/korvessa" --minimized)"},
        {"/opt/back\\slash/korvessa", R"(Exec="/opt/back\\\\slash/korvessa" --minimized)"},
    };
    for (const auto& [program, exec_line] : cases) {
        auto text = autostart_entry_text(program);
        ASSERT_TRUE(text) << program;
        EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n")) << *text;
        EXPECT_NE(text->find("\nIcon=com.korvessa.desktop\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\n" + exec_line + "\n"), std::string::npos) << program << "\n" << *text;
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

}  // namespace
}  // namespace korvessa::platform
