// The database backup command against a real database file, read back by the
// sqlite3 program.
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/export.hpp"
#include "db/projects.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "platform/reveal.hpp"
#include "support/run_awaitable.hpp"
#include "unit/platform/scoped_env.hpp"
#include "unit/util/temp_tree.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. It hands the child the current
// environment.
extern char** environ;

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

// Standard output of `sqlite3 -batch file sql`, or "exit N: ..." on failure.
std::string sqlite3_query(const fs::path& file, const std::string& sql) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go into the one pipe, so a complaint from sqlite3 ends up in the
    // returned text and shows in the failed expectation.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string f = file.string(), s = sql;
    // The arguments reach the program without a shell, so the space and apostrophe in "Joe's
    // Downloads" need no quoting. The copies above exist because argv wants writable strings.
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), f.data(), s.data(), nullptr};
    pid_t pid = 0;
    // Returns an error number instead of setting errno. When it is not zero there is no child, so
    // both the read loop and the wait are skipped.
    int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // Reading ends only when no write end is left open, which is why the parent closed its own
    // just before. Draining the pipe ahead of waitpid() also keeps a child with much output from
    // blocking on a full pipe.
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0) return "spawn failed";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status)) + ": " + text;
    return text;
}

// Reports success and opens nothing, so the tests need no desktop.
struct NoFileManager : platform::FileManager {
    Result<void> open_folder(const fs::path&) override { return {}; }
    Result<void> show_file(const fs::path&) override { return {}; }
};

class DatabaseBackup : public ::testing::Test {
protected:
    // A constructor cannot use the ASSERT macros, which return from the function, so the checks
    // here are EXPECTs.
    DatabaseBackup() {
        home = tree.dir("home");
        downloads = tree.dir("home/Joe's Downloads");
        data = home / ".local" / "share";
        tree.file("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Joe's Downloads\"\n");
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("XDG_DATA_HOME", data.string());
        auto db = db::Database::open(data / "com.korvessa.desktop");
        EXPECT_TRUE(db) << db.error().message;
        state.db = *db;
        state.executor = io.get_executor();
        state.blocking = pool.get_executor();
        // The calendar holds a pointer to the fixture's clock, and so does the copy given to the
        // services. Advancing clock in a test therefore changes the time in the next backup's
        // name.
        cal.clock = &clock;
        // A fixed zone makes the expected names independent of the machine. Chicago is on daylight
        // time on that date, five hours behind UTC.
        cal.zone = util::find_zone("America/Chicago");
        commands::ExportServices services;
        services.file_manager = std::make_shared<NoFileManager>();
        services.calendar = cal;
        EXPECT_TRUE(commands::register_export_commands(dispatcher, services));

        models::Project p;
        p.id = "p1";
        p.name = "O'Brien's Plumbing";
        p.business_name = "O'Brien";
        p.keywords = {"plumber"};
        p.grid_size = 3;
        p.grid_spacing_meters = 500;
        p.created_at = p.updated_at = "2024-01-01T00:00:00+00:00";
        EXPECT_TRUE(db::insert_project(*state.db, p));
    }
    // Lets work on the pool finish before the state and database it may use are destroyed.
    ~DatabaseBackup() override { pool.join(); }

    app::CommandReply backup() { return run_awaitable(io, dispatcher.invoke(state, "export_database_backup", {})); }
    void choose_folder(const fs::path& folder) {
        // Loads the stored settings first, so that saving changes only the download path.
        auto s = db::load_settings(*state.db);
        ASSERT_TRUE(s);
        s->download_path = folder.string();
        ASSERT_TRUE(db::save_settings(*state.db, *s));
    }

    TempTree tree;
    ScopedEnv env;
    fs::path home, downloads, data;
    // 2026-03-14 14:30:05 UTC: 09:30:05 in Chicago.
    util::ManualClock clock{util::SysTime{} + std::chrono::seconds(1773498605)};
    util::LocalCalendar cal;
    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
    app::AppState state;
    app::Dispatcher dispatcher;
};

TEST_F(DatabaseBackup, WritesARestorableCopyNamedByLocalTimeIntoTheExportFolder) {
    auto r = backup();
    ASSERT_TRUE(r) << r.error().message;
    const fs::path file = downloads / "Korvessa Scans" / "korvessa_backup_20260314_093005.db";
    // The reply is JSON text, so the path comes back inside double quotes.
    EXPECT_EQ(*r, "\"" + file.string() + "\"");
    EXPECT_EQ(sqlite3_query(file, "PRAGMA integrity_check; SELECT name FROM projects;"),
              "ok\nO'Brien's Plumbing\n");
    auto logs = db::query_system_logs(*state.db, {});
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0].event_type, "database_backup");
    EXPECT_EQ((*logs)[0].description, "Database backed up to " + file.string());
}

TEST_F(DatabaseBackup, NeverReplacesAnEarlierBackupOrFollowsALink) {
    ASSERT_TRUE(backup());
    const fs::path file = downloads / "Korvessa Scans" / "korvessa_backup_20260314_093005.db";
    // The clock has not moved, so the second backup asks for the same name. The unchanged size
    // shows that the refused attempt did not truncate or rewrite the first copy.
    const auto size = fs::file_size(file);
    auto again = backup();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Failed to create database backup: File exists (os error 17)");
    EXPECT_EQ(fs::file_size(file), size);

    clock.advance(std::chrono::seconds(1));
    const auto elsewhere = tree.root() / "elsewhere.db";
    // One second later the name ends in 093006, and a link to a file that does not exist already
    // holds it. Following the link would create elsewhere.db, which the last check rules out.
    tree.link("home/Joe's Downloads/Korvessa Scans/korvessa_backup_20260314_093006.db", elsewhere);
    auto linked = backup();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "Failed to create database backup: File exists (os error 17)");
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(DatabaseBackup, GoesWhereTheOtherExportsGoAndSaysWhyWhenItCannot) {
    // An account without a Downloads folder: the home folder's export folder, made for it.
    fs::remove(home / ".config" / "user-dirs.dirs");
    auto r = backup();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "\"" + (home / "Korvessa Scans" / "korvessa_backup_20260314_093005.db").string() + "\"");

    // A chosen folder that does not exist yet is made.
    choose_folder(home / "Backups" / "Korvessa");
    r = backup();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(fs::is_regular_file(home / "Backups" / "Korvessa" / "korvessa_backup_20260314_093005.db"));

    // One the export-folder rules refuse (below a file; a hidden folder of
    // the home folder) is no choice: the backup goes to the default folder.
    tree.file("home/blocker", "x");
    // The clock moves on before each backup, so the names end in 06 and then 07. Both go to the
    // folder that already holds the 05 file, where an unchanged time would be refused as a
    // duplicate.
    int second = 6;
    for (const auto& refused : {home / "blocker" / "sub", home / ".config" / "autostart"}) {
        choose_folder(refused);
        clock.advance(std::chrono::seconds(1));
        auto moved = backup();
        ASSERT_TRUE(moved) << moved.error().message;
        EXPECT_EQ(*moved, "\"" + (home / "Korvessa Scans" / ("korvessa_backup_20260314_09300" + std::to_string(second++) + ".db")).string() + "\"");
    }
    // The refused folder must not be created on the way either.
    EXPECT_FALSE(fs::exists(home / ".config" / "autostart"));

    // The connection stays open although its file has lost its name, and the command is expected
    // to notice that the path is gone.
    fs::remove(data / "com.korvessa.desktop" / "korvessa.db");
    auto missing = backup();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Database file not found");
}

TEST_F(DatabaseBackup, ADownloadsEntryWithAControlCharacterIsNoFolder) {
    // Cut at the NUL, the target would be a new file beside the shell's own.
    tree.file("home/.config/user-dirs.dirs", std::string("XDG_DOWNLOAD_DIR=\"$HOME/.bashrc.d\0/x\"\n", 38));
    // The entry was written with an explicit length of 38 bytes because a plain literal would end
    // at the NUL and lose the closing quote.
    auto r = backup();
    ASSERT_TRUE(r) << r.error().message;
    // Strips the JSON quotes from the reply to compare the folder alone.
    EXPECT_TRUE(fs::path(r->substr(1, r->size() - 2)).parent_path() == home / "Korvessa Scans") << *r;
    EXPECT_FALSE(fs::exists(home / ".bashrc.d"));
    EXPECT_TRUE(fs::is_empty(downloads));
}

}  // namespace
}  // namespace korvessa::testing
