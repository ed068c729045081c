// The handle: opening, configuration, refusing foreign files, errors, the
// poisoned lock.
#include "db/database.hpp"
#include "db/settings.hpp"
#include "db_fixtures.hpp"
#include "util/memory.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvessa::db {
namespace {

using testing::count;
using testing::exec;
using testing::fresh_db;
using testing::TempDir;
using testing::text;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // Replaces any earlier content. The stream is flushed and closed on return, so the caller can
    // open the file at once.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Creates a SQLite file with plain sqlite3, outside our handle.
void make_sqlite_file(const std::filesystem::path& p, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &msg);
    // The message is null on success and belongs to SQLite otherwise, so it is copied before being
    // freed. The handle is closed before the result is asserted, because a failed ASSERT returns
    // from the function immediately.
    std::string err = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << err;
}

TEST(DatabaseOpen, CreatesFolderFileAndFullSchema) {
    TempDir tmp;
    // Neither "a" nor "b" exists yet, so opening has to create the parent folders as well.
    const auto dir = tmp.path() / "a" / "b";
    auto db = Database::open(dir);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_TRUE(std::filesystem::exists(dir / "korvessa.db"));
    EXPECT_EQ((*db)->file_path(), dir / "korvessa.db");

    // Nine tables and nine indexes, plus the dashboard's: the per-scan result
    // totals with their three triggers, and three indexes; and the two of
    // the scan history.
    EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 10);
    // Nine, three and two make 14. The name filter leaves out the indexes that SQLite creates
    // itself for keys and unique columns, whose names begin with sqlite_autoindex_.
    EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 14);
    EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 3);
    // Opening a new database already inserts the single settings row with id 1. A later test
    // relies on it to provoke a primary key conflict.
    EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM settings"), 1);
    EXPECT_EQ(count(**db, "SELECT id FROM settings"), 1);
    // The journal mode is stored in the file, while the three settings checked after it belong to
    // a connection and must be set on every open. SQLite's usual default leaves foreign keys
    // unenforced.
    EXPECT_EQ(text(**db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(count(**db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count(**db, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(count(**db, "PRAGMA busy_timeout"), 5000);
}

TEST(DatabaseOpen, SecondOpenChangesNothing) {
    TempDir tmp;
    std::string schema_before;
    {
        auto db = Database::open(tmp.path()).value();
        ASSERT_TRUE(set_mcp_token(*db, "tok"));
        // Sorting by name gives both snapshots the same order, so the texts differ only if an
        // object's SQL was added, removed or changed. The block ends before the second open, so
        // the first handle is gone by then.
        schema_before = text(*db, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)")
                            .value_or("");
    }
    auto db = Database::open(tmp.path()).value();
    EXPECT_EQ(text(*db, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)"),
              schema_before);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM settings"), 1);
    EXPECT_EQ(get_mcp_token(*db).value(), "tok");
}

// Files that are not ours are refused before anything writes to them.
TEST(DatabaseOpen, RefusesForeignOrDamagedFilesAndLeavesThemUnchanged) {
    // make puts the file in place, and expected_detail is a part of the error text that must
    // appear beside the file's path.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* expected_detail;
    };
    // The explicit length 16 keeps the zero byte that ends SQLite's header string, so the second
    // file starts correctly and fails on what follows. The third is a valid database, so it can be
    // refused only by looking at what it holds.
    const std::vector<Case> cases = {
        {"text file", [](const auto& p) { write_file(p, std::string(4096, 'x')); }, "file is not a database"},
        {"truncated header",
         [](const auto& p) { write_file(p, std::string("SQLite format 3\0", 16) + std::string(200, '\x07')); },
         "file is not a database"},
        {"another program's database",
         [](const auto& p) { make_sqlite_file(p, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"); },
         "another program's data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto file = tmp.path() / "korvessa.db";
        c.make(file);
        const std::string before = read_file(file);

        auto db = Database::open(tmp.path());
        ASSERT_FALSE(db);
        EXPECT_NE(db.error().message.find(file.string()), std::string::npos) << db.error().message;
        EXPECT_NE(db.error().message.find(c.expected_detail), std::string::npos) << db.error().message;
        // Comparing all bytes also catches a change of journal mode, since switching to WAL
        // rewrites part of the file header. A leftover log file would show the same mistake.
        EXPECT_EQ(read_file(file), before);
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "korvessa.db-wal"));
    }
}

TEST(DatabaseOpen, ReportsAFolderThatCannotBeCreated) {
    TempDir tmp;
    // A regular file where a folder is needed makes the creation fail for every user, even one
    // whom permissions would not stop.
    write_file(tmp.path() / "blocker", "not a folder");
    auto db = Database::open(tmp.path() / "blocker" / "data");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message,
              "Cannot open " + (tmp.path() / "blocker" / "data" / "korvessa.db").string() +
                  ": unable to open database file");
}

TEST(DatabaseOpen, RefusesAPathThatIsNotUtf8) {
    TempDir tmp;
    // The byte 0xff cannot occur anywhere in valid UTF-8.
    auto db = Database::open(tmp.path() / "bad\xff");
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().message.find("not valid UTF-8"), std::string::npos);
}

TEST(DatabaseFilePath, IsTheDataFolderWithTheFileName) {
    auto p = database_file_path();
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->filename(), "korvessa.db");
    // Only the last two parts are compared, because the folders above them depend on the account
    // and machine running the test.
    EXPECT_EQ(p->parent_path().filename(), "com.korvessa.desktop");
}

TEST(Statement, ErrorTexts) {
    auto db = fresh_db();
    // 3000000000 is above the 32-bit limit of 2147483647 but fits in 64 bits, so one stored value
    // serves both the range error and the successful read as a double.
    exec(*db, "CREATE TABLE t (a, b); INSERT INTO t VALUES ('x', 3000000000);");
    auto conn = db->lock_connection();

    auto none = conn.prepare("SELECT a FROM t WHERE 0");
    EXPECT_EQ(none->query_single<std::string>().error().message, "Query returned no rows");

    // Reads are strict about the stored type: text is not parsed into a number, nor a number
    // turned into text, though SQLite itself would convert. An integer may be read as a double,
    // and NULL needs an optional.
    auto st = conn.prepare("SELECT a, b, NULL AS c FROM t");
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->get<std::int64_t>(0).error().message, "Invalid column type Text at index: 0, name: a");
    EXPECT_EQ(st->get<std::string>(1).error().message, "Invalid column type Integer at index: 1, name: b");
    EXPECT_EQ(st->get<std::string>(2).error().message, "Invalid column type Null at index: 2, name: c");
    EXPECT_EQ(st->get<std::int32_t>(1).error().message, "Integer 3000000000 out of range at index 1");
    EXPECT_EQ(st->get<double>(1).value(), 3000000000.0);
    EXPECT_EQ(st->get<std::optional<std::string>>(2).value(), std::nullopt);

    EXPECT_EQ(conn.prepare("SELEC 1").error().message, "near \"SELEC\": syntax error");
    // SQLite compiles the first statement and hands back the rest of the text, so without this
    // refusal the second SELECT would be dropped silently.
    EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error().message, "Multiple statements provided");
}

TEST(Statement, ValuesAreBoundNeverSpliced) {
    auto db = fresh_db();
    exec(*db, "CREATE TABLE t (v TEXT)");
    // Pasted into the SQL, this would end the literal and drop the table. Bound as a parameter, it
    // must come back character for character.
    const std::string hostile = "x'); DROP TABLE t; --";
    {
        auto conn = db->lock_connection();
        auto st = conn.prepare("INSERT INTO t (v) VALUES (?1)");
        ASSERT_TRUE(st->bind_all(hostile));
        ASSERT_TRUE(st->exec());
    }
    EXPECT_EQ(text(*db, "SELECT v FROM t"), hostile);
}

TEST(Statement, ForeignKeyFailureKeepsItsExtendedCode) {
    auto db = fresh_db();
    auto conn = db->lock_connection();
    // The project named here does not exist in a fresh database, so the row breaks the foreign key
    // when it is inserted.
    auto st = conn.prepare(
        "INSERT INTO reports (id, project_id, scan_id, place_id, business_name, status, created_at, updated_at, kind) "
        "VALUES ('r', 'missing', 's', 'p', 'b', 'queued', 't', 't', 'prospect')");
    auto r = st->exec();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
    EXPECT_EQ(r.error().code, kSqliteConstraintForeignKey);
    EXPECT_EQ(st->last_error_code(), kSqliteConstraintForeignKey);
    // The code travels with the error; its text and equality stay the message's.
    const Error wrapped = r.error().with_context("insert report");
    EXPECT_EQ(wrapped.code, kSqliteConstraintForeignKey);
    EXPECT_EQ(wrapped.message, "insert report: FOREIGN KEY constraint failed");
    // The right side is built from the text alone and has no foreign key code, yet the two compare
    // equal. Code that needs to tell failures apart must compare the code field itself.
    EXPECT_EQ(r.error(), Error("FOREIGN KEY constraint failed"));

    // Other failures carry their own extended codes; our own texts carry none.
    EXPECT_EQ(conn.prepare("SELEC 1").error().code, SQLITE_ERROR);
    // The row with id 1 is there since the database was opened. The expected value is the extended
    // code for a primary key, not the general constraint code.
    EXPECT_EQ(conn.execute_batch("INSERT INTO settings (id) VALUES (1)").error().code,
              SQLITE_CONSTRAINT_PRIMARYKEY);
    auto none = conn.prepare("SELECT 1 WHERE 0");
    // "Query returned no rows" is the handle's own text and not a SQLite failure, hence code 0.
    EXPECT_EQ(none->query_single<std::int64_t>().error().code, 0);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    auto db = fresh_db();
    exec(*db, "CREATE TABLE t (v INTEGER)");
    {
        auto conn = db->lock_connection();
        // Declared after conn, so it is destroyed first and rolls back while the connection is
        // still held. Swapping the two would leave the rollback without its lock.
        auto tx = conn.begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES (1)"));
        EXPECT_TRUE(conn.in_transaction());
    }
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), 0);
    {
        auto conn = db->lock_connection();
        auto tx = conn.begin();
        ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES (2)"));
        // tx is still alive after this and its destructor must now do nothing. The final count of
        // 1 shows that the 2 stayed and the 1 from the first block did not.
        ASSERT_TRUE(tx->commit());
        EXPECT_FALSE(conn.in_transaction());
    }
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(PoisonedLock, AFailedHolderLeavesAWorkingHandleThatWarnsOnEveryLock) {
    auto db = fresh_db();
    exec(*db, "CREATE TABLE t (v INTEGER)");
    EXPECT_FALSE(db->poisoned());

    std::thread worker([&] {
        // The exception has to be caught inside the thread, because one that leaves a thread's
        // function ends the whole process.
        try {
            db->with_connection([](LockedConnection& conn) {
                auto tx = conn.begin().value();
                (void)conn.execute_batch("INSERT INTO t VALUES (1)");
                // The first row is committed here, so it must survive the fault. The next
                // transaction is begun with plain SQL, so no Transaction object ends it during
                // unwinding, and it is still open when the lock is given up.
                tx.commit().value();
                (void)conn.execute_batch("BEGIN DEFERRED; INSERT INTO t VALUES (2);");
                throw std::runtime_error("fault inside the lock");
            });
        } catch (const std::runtime_error&) {
        }
    });
    worker.join();
    EXPECT_TRUE(db->poisoned());

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), 1);  // the open transaction was rolled back
    exec(*db, "INSERT INTO t VALUES (3)");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One warning comes from the count and one from the insert, as each takes the lock once.
    // Recovery does not clear the mark, so later locks go on warning.
    EXPECT_EQ(err, "[DB] Warning: Mutex poisoned, recovering\n[DB] Warning: Mutex poisoned, recovering\n");
    EXPECT_TRUE(db->poisoned());
}

TEST(StatementCache, AHotQueryIsCompiledOnceAndComesBackClean) {
    auto db = fresh_db();
    exec(*db, "CREATE TABLE t (a INTEGER, b INTEGER); INSERT INTO t VALUES (1, NULL)");
    // IS matches NULL with NULL, where = would give no match. The result therefore shows whether
    // ?2 is unbound: the row (1, NULL) counts as 1 with NULL and as 0 with a leftover 5.
    const std::string sql = "SELECT COUNT(*) FROM t WHERE a IS ?1 AND b IS ?2";
    auto conn = db->lock_connection();
    sqlite3_stmt* first = nullptr;
    {
        auto st = conn.prepare(sql).value();
        first = st.raw();
        // Binds 5 to ?2 so that a binding surviving in the cache would change the next result.
        ASSERT_TRUE(st.bind_all(1, 5));
        ASSERT_TRUE(st.step().value());  // left mid-result on purpose
    }
    {
        // The same statement, reset and without the earlier bindings: ?2 is NULL.
        auto st = conn.prepare(sql).value();
        EXPECT_EQ(st.raw(), first);
        // Binds ?1 alone. With ?2 back to NULL the row matches and the count is 1.
        ASSERT_TRUE(st.bind(1, 1));
        EXPECT_EQ(st.query_single<std::int64_t>().value(), 1);
        // A second use of the same text while the first is held gets its own.
        auto nested = conn.prepare(sql).value();
        // Sharing the statement would let the inner use reset and rebind it under the outer one.
        EXPECT_NE(nested.raw(), first);
        ASSERT_TRUE(nested.bind_all(1, nullptr));
        EXPECT_EQ(nested.query_single<std::int64_t>().value(), 1);
    }
    // Two statements with this text have existed by now, and the cache hands out the first one
    // again.
    EXPECT_EQ(conn.prepare(sql).value().raw(), first);
    // Asked twice because a refused text must not enter the cache, where a second call could find
    // it and succeed.
    EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error().message, "Multiple statements provided");
    EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error().message, "Multiple statements provided");
}

// Waits (at most 30 s) for another thread to set the flag.
bool comes_true(const std::atomic<bool>& flag) {
    // A steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reads the flag once more, so a flag set just as the time runs out still counts. False means
    // the wait timed out.
    return flag;
}

TEST(ReadConnections, SeeCommittedWritesRefuseWritesAndDoNotWaitForEachOther) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    exec(*db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    {
        auto reader = db->read_connection();
        auto st = reader.prepare("SELECT COUNT(*) FROM t").value();
        EXPECT_EQ(st.query_single<std::int64_t>().value(), 1);
        // The refusal must also leave nothing behind: the count of 2 further down is the first row
        // plus the one the other thread inserts.
        EXPECT_FALSE(reader.execute_batch("INSERT INTO t VALUES (2)"));
    }

    // One reader held mid-read (as a long dashboard query holds it): the
    // writer and another reader still go on.
    std::optional<LockedConnection> held(db->read_connection());
    // Optionals let the test choose when to let go. The statement is reset before its connection,
    // since it was prepared on it.
    std::optional<Statement> long_read(held->prepare("SELECT v FROM t").value());
    // One step without a reset leaves the read open, as a slow query would.
    ASSERT_TRUE(long_read->step().value());
    std::atomic<bool> done{false};
    std::thread other([&] {
        exec(*db, "INSERT INTO t VALUES (2)");
        auto reader = db->read_connection();
        auto st = reader.prepare("SELECT COUNT(*) FROM t").value();
        EXPECT_EQ(st.query_single<std::int64_t>().value(), 2);
        done = true;
    });
    // Uses EXPECT so that the releases and the join below run even on failure. Returning with the
    // thread unjoined would end the process, and a thread waiting for the held reader can finish
    // only after the release.
    EXPECT_TRUE(comes_true(done)) << "a read waited for another reader";
    long_read.reset();
    held.reset();
    other.join();
}

// The generation moves with commits only, once the writer's lock is
// released; a remembered text comes back only at its own generation.
TEST(DataGeneration, MovesOnCommitsAndKeepsTextsUntilTheNext) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    exec(*db, "CREATE TABLE t (v INTEGER)");
    // Taken after the table was created, so that commit is already counted and the steps below are
    // exact.
    auto g = db->data_generation();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), 0);
    {
        auto reader = db->read_connection();
        ASSERT_TRUE(reader.prepare("SELECT COUNT(*) FROM t").value().query_single<std::int64_t>());
    }
    EXPECT_EQ(db->data_generation(), g) << "reads moved it";
    db->remember("k", g, "first");
    ASSERT_TRUE(db->remembered("k", g));
    EXPECT_EQ(*db->remembered("k", g), "first");

    {
        auto conn = db->lock_connection();
        auto tx = conn.begin().value();
        // Two inserts in one transaction move the generation by one, not two: it counts commits
        // and not rows.
        ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(tx.commit());
        EXPECT_EQ(db->data_generation(), g) << "moved before the lock was released";
    }
    EXPECT_EQ(db->data_generation(), g + 1);
    // Nothing removed the text explicitly; asking with the new generation is enough to miss it.
    EXPECT_FALSE(db->remembered("k", g + 1));

    {
        auto conn = db->lock_connection();
        auto tx = conn.begin().value();
        ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES (3)"));
    }  // rolled back
    EXPECT_EQ(db->data_generation(), g + 1);

    db->remember("k", g, "stale");  // its reads began before the commit
    EXPECT_FALSE(db->remembered("k", g + 1));
    db->remember("k", g + 1, "second");
    EXPECT_EQ(*db->remembered("k", g + 1), "second");
    // One byte above the limit. The text is not kept and no error is raised, so callers must be
    // ready to build it again.
    db->remember("big", g + 1, std::string(Database::kMaxRememberedBytes + 1, 'x'));
    EXPECT_FALSE(db->remembered("big", g + 1));
    // Drops texts even at the current generation, so a remembered text can vanish without any
    // commit.
    db->release_idle_memory();
    EXPECT_FALSE(db->remembered("k", g + 1));
}

// Another connection's commit to the file is found by the next look and
// counted once, as a commit of rows nobody can name; the handle's own commits
// never count as outside ones. A write under way is waited for only so long;
// without a look nothing kept is handed out.
TEST(OutsideCommits, AreFoundOnceAndNeverConfusedWithOwnCommits) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    const auto file = tmp.path() / "data" / kDatabaseFileName;
    exec(*db, "CREATE TABLE t (v INTEGER)");
    const auto outside = db->outside_commits();
    // Asking through kept is itself a look at the file, so the checks using this helper also
    // notice commits made elsewhere. The placeholder makes a missing text differ from any text the
    // test keeps.
    const auto kept_text = [&](std::string_view key) {
        auto kept = db->kept(key);
        return kept.text ? *kept.text : std::string("(none)");
    };

    db->kept("k").keep("before");
    EXPECT_EQ(kept_text("k"), "before");
    exec(*db, "INSERT INTO t VALUES (1)");  // its own: the text goes by the generation alone
    EXPECT_EQ(kept_text("k"), "(none)");
    db->kept("k").keep("own");
    // The handle's own insert came before this look. The text kept after that insert must survive,
    // and the outside count must not move.
    db->follow_outside_commits();
    EXPECT_EQ(kept_text("k"), "own");
    EXPECT_EQ(db->outside_commits(), outside);

    const auto g = db->data_generation();
    // Writes through a connection that does not belong to this handle. The next call finds the
    // commit without follow_outside_commits being called first.
    testing::exec_elsewhere(file, "INSERT INTO t VALUES (2)");
    EXPECT_EQ(kept_text("k"), "(none)");
    EXPECT_EQ(db->outside_commits(), outside + 1);
    EXPECT_EQ(db->data_generation(), g + 1);
    // The span from g to g + 1 contains the outside commit, so the list of changes is reported as
    // unknown. A caller then has to reload instead of applying single changes.
    EXPECT_FALSE(db->list_changes_since(g, g + 1).known);
    db->follow_outside_commits();
    db->follow_outside_commits();
    EXPECT_EQ(db->outside_commits(), outside + 1) << "counted again";
    EXPECT_EQ(db->data_generation(), g + 1);

    db->kept("k").keep("after");
    {
        auto held = db->lock_connection();  // a long write
        // Another thread asks while this one holds the writer's connection. Joining on the spot
        // keeps all four checks inside the time the lock is held.
        std::thread([&] {
            EXPECT_FALSE(db->follow_outside_commits(std::chrono::milliseconds(20)));
            EXPECT_FALSE(db->kept_text_now("k")) << "handed out without a look";
            const auto kept = db->kept("k");
            // kept still returns an object when the look failed. looked() tells this case apart
            // from a key that simply has no text.
            EXPECT_FALSE(kept.looked());
            EXPECT_FALSE(kept.text) << "handed out without a look";
        }).join();
    }
    // The text was held back, not dropped: once the write ends and a look succeeds, it is handed
    // out again.
    ASSERT_TRUE(db->kept_text_now("k"));
    EXPECT_EQ(*db->kept_text_now("k"), "after");
    testing::exec_elsewhere(file, "UPDATE t SET v = 3");
    EXPECT_FALSE(db->kept_text_now("k"));
    EXPECT_EQ(db->outside_commits(), outside + 2);
}

// Counts on the connection it is given, so the answer belongs to that connection's snapshot.
// Asking the handle instead could show a newer commit.
std::int64_t rows_seen(LockedConnection& conn) {
    return conn.prepare("SELECT COUNT(*) FROM t").value().query_single<std::int64_t>().value();
}

// The connections of a read set see the commit the first one saw, whatever
// lands while they read; a set taken before a commit gains none, and a
// short read is left its readers.
TEST(ReadConnections, ASetSeesOneCommit) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    exec(*db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    {
        auto set = db->read_set().value();
        // The first argument is the size wanted and the second is how many readers to leave free
        // for others.
        ASSERT_TRUE(set.grow(3, 0));
        ASSERT_EQ(set.size(), 3u);
        // Committed after all three connections began, so each must still count one row. A
        // connection that starts its read only when first used would count two.
        exec(*db, "INSERT INTO t VALUES (2)");
        for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(rows_seen(set[i]), 1) << "connection " << i;
    }
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), 2);
    {
        auto set = db->read_set().value();
        EXPECT_EQ(rows_seen(set[0]), 2);
        exec(*db, "INSERT INTO t VALUES (3)");
        // Growing succeeds but adds nothing, because a connection starting now would see three
        // rows while the first sees two. Success does not promise the size asked for, so callers
        // must check size().
        ASSERT_TRUE(set.grow(3, 0));
        EXPECT_EQ(set.size(), 1u) << "a connection began after a commit the first one does not see";
        EXPECT_EQ(rows_seen(set[0]), 2);
    }
    {
        auto set = db->read_set().value();
        ASSERT_TRUE(set.grow(kMaxReaders, 2));
        // How many readers a handle has can vary, so only the lower bound is fixed: the minimum
        // less the two left free.
        EXPECT_GE(set.size(), kMinReaders - 2);
        // Holds on to what it gets, so the second try cannot be given the first reader again. With
        // both taken, the try below must return nothing.
        std::vector<LockedConnection> others;
        for (int i = 0; i < 2; ++i) {
            auto other = db->try_read_connection(0);
            ASSERT_TRUE(other) << "the set left fewer than two readers";
            others.push_back(std::move(*other));
        }
        EXPECT_FALSE(db->try_read_connection(0));
    }
    auto reader = db->read_connection();
    EXPECT_EQ(rows_seen(reader), 3);
    // A reader coming back from a set must have its transaction ended, or its next user would go
    // on reading the old snapshot.
    EXPECT_FALSE(reader.in_transaction());
}

// Long reads held on all but one of the fewest readers a handle keeps (a
// machine of two cores has them too): a short read still does not wait.
TEST(ReadConnections, LongReadsLeaveAReaderForShortOnes) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    exec(*db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    std::vector<LockedConnection> held;
    // Takes one reader fewer than the minimum. Writing the condition as i + 1 avoids subtracting
    // from an unsigned value.
    for (std::size_t i = 0; i + 1 < kMinReaders; ++i) held.push_back(db->read_connection());
    std::atomic<bool> done{false};
    std::thread other([&] {
        auto reader = db->read_connection();
        EXPECT_EQ(reader.prepare("SELECT COUNT(*) FROM t").value().query_single<std::int64_t>().value(), 1);
        done = true;
    });
    EXPECT_TRUE(comes_true(done)) << "a short read waited for the long ones";
    // The held readers go before the join, so a thread that did have to wait can still finish
    // after the failure is recorded.
    held.clear();
    other.join();
}

int cache_bytes(LockedConnection& conn) {
    int used = 0;
    int highest = 0;
    // The highest value is not used, but SQLite needs a place to write it. The last argument, 0,
    // leaves its record of the peak alone.
    sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
}

// A large read fills a reader's page cache; a trim of the allocator empties
// it again, passing over a connection in use without waiting for it, and
// leaves a closed handle alone.
TEST(ReadConnections, GiveTheirCacheBackWhenTheAllocatorIsTrimmed) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    // 2000 rows of 300 characters are about 600,000 bytes, well above the 300 KiB that the cache
    // must exceed below. The pattern starts with a wildcard, so the query has to read every row.
    exec(*db, "CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
              "INSERT INTO t SELECT printf('%0300d', i) FROM n");
    int filled = 0;
    {
        auto reader = db->read_connection();
        auto st = reader.prepare("SELECT COUNT(*) FROM t WHERE v LIKE '%7%'").value();
        EXPECT_EQ(st.query_single<std::int64_t>().value() > 0, true);
        filled = cache_bytes(reader);
    }
    // Asserted, because a cache that was never filled would make the later comparison meaningless.
    ASSERT_GT(filled, 300 * 1024);

    std::atomic<bool> done{false};
    {
        auto writer = db->lock_connection();
        // Trimming runs on its own thread, so this one can keep the writer's connection in use and
        // watch whether the trim gets past it.
        std::thread trim([&] {
            util::trim_now();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(done) << "the trim waited for a connection in use";
        trim.join();
    }
    {
        // The same thread starts at the same reader.
        auto reader = db->read_connection();
        // A quarter allows for the few pages that opening and using a connection may leave. If 600
        // KiB were filled, less than 150 KiB may remain.
        EXPECT_LT(cache_bytes(reader), filled / 4);
    }
    db.reset();
    // Trims once more after the handle is destroyed: the allocator must no longer reach for its
    // connections.
    util::trim_now();
}

TEST(Backup, WritesACompleteCopyAndRefusesToOverwrite) {
    TempDir tmp;
    auto db = Database::open(tmp.path() / "data").value();
    ASSERT_TRUE(set_mcp_token(*db, "it's here"));
    // The apostrophe and the spaces show that the path arrives whole. Put unescaped into a quoted
    // SQL text, the apostrophe would end it early.
    const auto target = (tmp.path() / "it's a backup.db").string();
    ASSERT_TRUE(backup_database_to(*db, target));

    // open_file takes the file itself, where open takes its folder. The copy has to pass as one of
    // our databases, not just exist.
    auto copy = Database::open_file(target).value();
    EXPECT_EQ(get_mcp_token(*copy).value(), "it's here");
    copy.reset();

    auto again = backup_database_to(*db, target);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("output file already exists"), std::string::npos) << again.error().message;
}

}  // namespace
}  // namespace korvessa::db

namespace korvessa::db {
namespace {

// The rows of table t in a copy of the database file made without its
// write-ahead log, as a user who backs up korvessa.db alone gets them.
long long rows_in_copy_alone(const std::filesystem::path& file, const std::filesystem::path& copy_dir) {
    // Returns -1 if the copy cannot be opened or has no table t, which no real count can equal. An
    // empty table gives 0.
    std::filesystem::create_directories(copy_dir);
    const auto copy = copy_dir / "korvessa.db";
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* raw = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // The statement goes before the connection, since sqlite3_close refuses to close one that
        // still has statements. Both calls accept null, so the failure paths need no branch.
        sqlite3_finalize(st);
    }
    sqlite3_close(raw);
    return n;
}

// The exit's close waits for a read under way, then leaves the file whole on
// its own; a connection still held when the time is up is named, and the
// close takes what it can.
TEST(CloseForExit, CheckpointsIntoTheFileOnceTheConnectionsAreFree) {
    enum class Reader { none, briefly, past_the_close };
    struct Case {
        const char* name;
        Reader reader;  // a read by another thread, begun before the close
        std::chrono::milliseconds limit;
        std::string problem;
        bool file_alone_whole;
    };
    // Ten seconds is far more than the 100 ms read, so the second case must finish cleanly. In the
    // third the reader holds on until the close has returned, so its 50 ms must run out and one
    // connection is reported.
    const Case cases[] = {
        {"nothing in use", Reader::none, std::chrono::seconds(10), "", true},
        {"a read ends within the limit", Reader::briefly, std::chrono::seconds(10), "", true},
        {"a read outlasts the limit", Reader::past_the_close, std::chrono::milliseconds(50),
         "1 read connection(s) were still in use", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto db = Database::open(tmp.path() / "data").value();
        exec(*db, "CREATE TABLE t (v INTEGER)");
        for (int i = 0; i < 50; ++i) exec(*db, "INSERT INTO t VALUES (" + std::to_string(i) + ")");
        const auto file = db->file_path();
        // Makes sure that there is something in the log. If the rows were already in the main
        // file, the copy would be whole even without the close doing its work.
        ASSERT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u);

        std::atomic<bool> reading{false};
        std::atomic<bool> closed{false};
        std::thread reader;
        if (c.reader != Reader::none) {
            reader = std::thread([&] {
                auto conn = db->read_connection();
                auto st = conn.prepare("SELECT v FROM t").value();
                (void)st.step();
                // Set after the first step, so the close starts while a read is really under way
                // and not before the reader got its connection.
                reading = true;
                if (c.reader == Reader::briefly)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                else
                    while (!closed) std::this_thread::yield();
            });
            while (!reading) std::this_thread::yield();
        }
        {
            auto hold = db->close_for_exit(c.limit);
            // Set after the close has returned, which frees the reader of the third case. Setting
            // it earlier would let that read end within the limit.
            closed = true;
            EXPECT_EQ(hold.problem(), c.problem);
            // With a reader still active the state of the file alone is left unchecked, since how
            // much reached it is not fixed. Otherwise the log must be gone and the copy must hold
            // all 50 rows.
            if (c.file_alone_whole) {
                EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal")) << "the log is left";
                EXPECT_EQ(rows_in_copy_alone(file, tmp.path() / "copy"), 50);
            }
            // Joins while hold is still in scope, so the reader that outlasts the close gives its
            // connection back before hold and the handle are destroyed.
            if (reader.joinable()) reader.join();
        }
    }
}

}  // namespace
}  // namespace korvessa::db
