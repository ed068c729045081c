/*
 * Checks the desktop entry that starts the program at sign-in: its text and escaping, switching it
 * on and off, and taking over an entry kept under an older file name. The file tests work in a
 * folder of their own under the temporary directory, with small scripts standing in for the
 * installed program. State is read back through is_enabled, which depends on the entry's keys and
 * also on whether the program it names still exists. That is why the scripts have to be created
 * before an entry can read as on.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

// Each case holds the path, the expected Exec line and the expected TryExec value, which are
// escaped differently. In Exec a "%" is doubled, and a quote gets a backslash that is itself
// doubled, so one backslash in the path becomes four. TryExec is not quoted: "%" stays single
// there and a backslash becomes two.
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
        // Reading the program back must undo every layer of escaping, since replacing an older
        // entry relies on the path found in it.
        EXPECT_EQ(autostart_entry_program(*text), fs::path(program)) << *text;
    }
    // A line break in the path would end the Exec line and let the rest of the path be read as a
    // key of its own, so no text is made at all.
    EXPECT_FALSE(autostart_entry_text("/opt/evil\nExec=rm -rf ~/korvessa"));
}

// Linux adds " (deleted)" to the link of a running executable whose file was removed or replaced.
// Left in place, the suffix would end up in the entry as part of a path that does not exist.
TEST(Autostart, TheProgramIsWhereTheRunningFileWasEvenAfterAnUpgradeReplacedIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/korvessa", "/usr/bin/korvessa"},
        {"/usr/bin/korvessa (deleted)", "/usr/bin/korvessa"},
        {"/home/me/My Apps/korvessa", "/home/me/My Apps/korvessa"},
    };
    for (const auto& [link, program] : cases) EXPECT_EQ(program_from_exe_link(link), program) << link;
}

// Makes a small executable script, creating its folder first. The stream is a temporary and closes
// at the end of its statement, so the file is complete before its permissions are set.
fs::path make_program(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all);
    return file;
}

TEST(Autostart, AddingAndRemovingTheRegistrationIsReadBack) {
    // The process id keeps test runs at the same time apart. Removing the folder first clears what
    // an earlier run with the same id may have left.
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path program = make_program(dir / "bin" / "korvessa");
    XdgAutostart autostart(dir / "autostart" / kAutostartFileName, program);

    EXPECT_EQ(autostart.is_enabled().value(), false);
    // The "autostart" folder does not exist yet, so switching on has to create it as well as the
    // file.
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.is_enabled().value(), true);
    std::ifstream in(dir / "autostart" / kAutostartFileName);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("Exec=\"" + program.string() + "\" --minimized"), std::string::npos);

    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_EQ(autostart.is_enabled().value(), false);
    EXPECT_TRUE(autostart.set_enabled(false)) << "removing twice is no error";
    fs::remove_all(dir);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Start at sign-in under the older id: at start the entry is replaced by the
// current one, for the program the older one named, and an entry the user
// switched off stays off.
TEST(Autostart, AnEntryUnderTheOlderIdIsReplacedKeepingItsProgramAndTheUsersChoice) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-legacy-" + std::to_string(::getpid()));
    const fs::path legacy = dir / "autostart" / kLegacyAutostartFileName;
    const fs::path current = dir / "autostart" / kAutostartFileName;
    // With equal names the new entry would be written to the very file that is then removed, and
    // the checks below would mean nothing.
    ASSERT_NE(legacy, current);
    const std::string other = (dir / "My Apps" / "korvessa").string();    // another copy, still there
    const std::string running = (dir / "build" / "korvessa").string();    // the copy that runs now
    const std::string gone = (dir / "old" / "korvessa").string();         // a copy since removed
    // As the older releases wrote it: no TryExec.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Korvessa\nIcon=com.korvessa.desktop\n";
    const std::string exec = "Exec=\"" + other + "\" --minimized\n";
    // One older entry and what must come out of it. The program is the older entry's own if that
    // still exists, else the running copy; whether it was switched off is carried over in either
    // case.
    struct Case {
        std::string name;
        std::string legacy_text;
        std::string program;  // the Exec line of the new entry
        bool enabled;
        std::vector<std::string> lines;  // lines the new entry holds
    };
    // Only keys of the main group count, and the last of repeated keys wins. In the case with
    // spaced keys, "Hidden = true" is overruled by the later "Hidden=false", while the GNOME key
    // stays false, so the entry is off and only that key is carried over.
    const Case cases[] = {
        {"plain", head + exec + "Terminal=false\n", other, true, {"X-GNOME-Autostart-enabled=true"}},
        {"hidden", head + exec + "Hidden=true\n", other, false, {"Hidden=true", "X-GNOME-Autostart-enabled=true"}},
        {"switched off in GNOME", head + exec + "X-GNOME-Autostart-enabled=false\n", other, false,
         {"X-GNOME-Autostart-enabled=false"}},
        {"spaced keys, later line wins",
         head + exec + "Hidden = true\nX-GNOME-Autostart-enabled = false\nHidden=false\n", other, false,
         {"X-GNOME-Autostart-enabled=false"}},
        {"keys of another group", head + exec + "[Desktop Action quit]\nHidden=true\nX-GNOME-Autostart-enabled=false\n",
         other, true, {"X-GNOME-Autostart-enabled=true"}},
        {"another path", "[Desktop Entry]\nExec=somewhere else\nX-GNOME-Autostart-enabled=false\n", running, false,
         {"X-GNOME-Autostart-enabled=false"}},
        {"a copy that is gone", head + "Exec=\"" + gone + "\" --minimized\n", running, true,
         {"X-GNOME-Autostart-enabled=true"}},
        {"Exec of another group only", head + "[Desktop Action x]\n" + exec, running, true,
         {"X-GNOME-Autostart-enabled=true"}},
        {"Exec of another group after the main one",
         head + exec + "[Desktop Action x]\nExec=\"" + gone + "\" --minimized\n", other, true,
         {"X-GNOME-Autostart-enabled=true"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        make_program(other);
        make_program(running);
        fs::create_directories(legacy.parent_path());
        std::ofstream(legacy) << c.legacy_text;
        // The object is given the running copy, so where a case expects the other path, it can
        // only have come from the older entry's Exec line.
        XdgAutostart autostart(current, running);
        EXPECT_EQ(autostart.replace_legacy(legacy).value(), true) << c.name;
        EXPECT_FALSE(fs::exists(legacy)) << c.name;
        EXPECT_EQ(autostart.is_enabled().value(), c.enabled) << c.name;
        const std::string text = read_text(current);
        EXPECT_NE(text.find("\nExec=\"" + c.program + "\" --minimized\n"), std::string::npos)
            << c.name << text;
        EXPECT_NE(text.find("\nTryExec=" + c.program + "\n"), std::string::npos) << c.name << text;
        for (const auto& line : c.lines)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << c.name << text;
        // Compares two yes/no answers, so it fails both when Hidden=true is missing from an entry
        // that needs it and when it turns up in one that should not have it.
        EXPECT_EQ(text.find("Hidden=true") != std::string::npos,
                  std::find(c.lines.begin(), c.lines.end(), "Hidden=true") != c.lines.end())
            << c.name << text;
        // Switching it on from Settings writes a plain entry again.
        ASSERT_TRUE(autostart.set_enabled(true)) << c.name;
        EXPECT_EQ(autostart.is_enabled().value(), true) << c.name;
        // Nothing left to replace: nothing changes.
        EXPECT_EQ(autostart.replace_legacy(legacy).value(), false) << c.name;
    }
    fs::remove_all(dir);
}

// Both entries there (an older release ran after this one, or a restored
// backup): the one written last is the user's newest choice.
TEST(Autostart, WithBothEntriesTheNewerOneIsKept) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-both-" + std::to_string(::getpid()));
    const fs::path legacy = dir / kLegacyAutostartFileName;
    const fs::path current = dir / kAutostartFileName;
    // Called here for the path. Each round of the loop wipes the folder and makes the script
    // again, which also creates the folder the two entries are written into.
    const std::string running = make_program(dir / "korvessa").string();
    const std::string on = "[Desktop Entry]\nExec=\"" + running + "\" --minimized\n";
    const std::string off = on + "Hidden=true\n";
    // In each case one entry is on and the other off, so the state read afterwards shows which of
    // the two was kept.
    struct Case {
        const char* name;
        std::string legacy_text, current_text;
        bool legacy_newer, enabled;
    } cases[] = {
        {"switched off here after the older release switched it on", on, off, false, false},
        {"switched on here after the older release switched it off", off, on, false, true},
        {"switched on by the older release later", on, off, true, true},
        {"switched off by the older release later", off, on, true, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        make_program(running);
        std::ofstream(legacy) << c.legacy_text;
        std::ofstream(current) << c.current_text;
        const auto now = fs::file_time_type::clock::now();
        // The times are set by hand, an hour apart, because two files written one after the other
        // could carry the same time and leave the newer one undecided.
        fs::last_write_time(c.legacy_newer ? current : legacy, now - std::chrono::hours(1));
        fs::last_write_time(c.legacy_newer ? legacy : current, now);
        XdgAutostart autostart(current, running);
        // The answer is true even when the current entry is the one kept: it tells that an older
        // entry was there and has been dealt with, not that its content was used.
        EXPECT_EQ(autostart.replace_legacy(legacy).value(), true) << c.name;
        EXPECT_FALSE(fs::exists(legacy)) << c.name;
        EXPECT_EQ(autostart.is_enabled().value(), c.enabled) << c.name;
    }
    fs::remove_all(dir);
}

// An entry whose program is gone starts nothing at sign-in, so it reads as off.
TEST(Autostart, AnEntryNamingAMissingProgramIsOff) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-autostart-gone-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path program = make_program(dir / "korvessa");
    XdgAutostart autostart(dir / kAutostartFileName, program);
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.is_enabled().value(), true);
    // The entry file is left untouched. Only its program goes, so the change from on to off has to
    // come from checking the path.
    fs::remove(program);
    EXPECT_EQ(autostart.is_enabled().value(), false);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvessa::platform
