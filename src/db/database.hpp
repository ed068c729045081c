#pragma once
// The shared database handle: one SQLite connection for writes behind one
// mutex, and a few read connections beside it (WAL lets readers run while
// the writer writes), each behind its own mutex.
//
// Every database operation follows one convention:
//   auto conn = db.lock_connection();            // waits for the mutex
//   (or db.read_connection() for an operation that only reads)
//   auto st = conn.prepare("SELECT ... WHERE id = ?1");
//   if (!st) return st.error();
//   if (auto r = st->bind_all(id); !r) return r.error();
//   ... st->step() / st->get<T>(col) ...
// The lock is released when `conn` goes out of scope, on every path. It is
// not re-entrant: never call another database operation while holding it.
//
// Errors are values. Their text is SQLite's own message, except "Query
// returned no rows" and "Invalid column type {} at index: {}, name: {}".
// A failure reported by SQLite carries its extended result code in
// `Error::code` (787 is a foreign-key failure, kSqliteConstraintForeignKey),
// so it survives being returned through any operation; the two texts of our
// own carry 0. The code of the last failure is also kept on the Statement and
// the connection (`last_error_code()`).
//
// Poisoning: if an exception unwinds through a held lock, the handle is marked
// poisoned (for good), an open transaction is rolled back, and every later
// lock prints "[DB] Warning: Mutex poisoned, recovering" to standard error
// and goes on.
//
// Compiled statements are kept per connection: prepare() of a text that the
// connection has compiled before hands back that statement, reset and with
// its bindings cleared, so a hot query is compiled once per connection.
//
// Thread safety: Database is safe to share between threads. LockedConnection,
// Statement and Transaction belong to the thread holding the lock and must not
// outlive the LockedConnection they came from.
#include "util/error.hpp"
#include "util/local_time.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvessa::db {

inline constexpr const char* kDatabaseFileName = "korvessa.db";
inline constexpr const char* kNoRowsMessage = "Query returned no rows";
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kSqliteConstraintForeignKey = 787;  // SQLITE_CONSTRAINT_FOREIGNKEY
// The most read connections a file database opens (fewer on a machine with
// fewer cores, but never fewer than kMinReaders: the three long reads that the
// dashboard lane may hold must leave readers for the short ones).
inline constexpr std::size_t kMaxReaders = 8;
inline constexpr std::size_t kMinReaders = 5;

// SQLite's storage classes, named as in the column-type error.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType t);  // "Integer", "Real", "Text", "Blob", "Null"

class Statement;
class LockedConnection;
class Transaction;

namespace detail {
struct Connection;  // a SQLite connection, its mutex and its statement cache
}

// -------------------------------------------------------------- Statement

// One prepared statement; finalized on destruction. Parameters are 1-based,
// columns 0-based. Values are always bound, never spliced into SQL text.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds one value: integers (bool as 1/0), floating point, text
    // (std::string, std::string_view, const char*), std::nullopt / nullptr
    // (NULL) and std::optional of any of these (absent is NULL).
    template <class T>
    Result<void> bind(int index, const T& value);
    // Binds ?1, ?2, ... in order.
    template <class... Ts>
    Result<void> bind_all(const Ts&... values);
    Result<void> bind_null(int index);
    Result<void> bind_int64(int index, std::int64_t v);
    Result<void> bind_double(int index, double v);
    Result<void> bind_text(int index, std::string_view v);

    // Runs to the next row: true when a row is ready, false when done.
    Result<bool> step();
    // Runs to completion, ignoring any rows.
    Result<void> exec();
    // Back to the start; bindings kept.
    void reset();
    void clear_bindings();

    int column_count() const;
    std::string column_name(int col) const;
    ColumnType column_type(int col) const;
    bool is_null(int col) const { return column_type(col) == ColumnType::Null; }

    // Typed reads of the current row with the stored-value rules:
    //   std::string    TEXT only
    //   std::int64_t   INTEGER only
    //   std::int32_t   INTEGER within 32 bits
    //   double         REAL, or INTEGER (converted)
    //   bool           INTEGER only, true when not 0
    //   std::optional<T> the above, or NULL (absent)
    // Any other type gives "Invalid column type {} at index: {}, name: {}".
    template <class T>
    Result<T> get(int col) const;

    // The first column of the first row; "Query returned no rows" when none.
    template <class T>
    Result<T> query_single();
    // The first column of the first row, or absent when there is no row.
    template <class T>
    Result<std::optional<T>> query_optional();

    int last_error_code() const { return last_code_; }
    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class LockedConnection;
    Statement(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
    Error fail(int rc);
    Error type_error(int col) const;

    Result<std::string> read_text(int col) const;
    Result<std::int64_t> read_int64(int col) const;
    Result<std::int32_t> read_int32(int col) const;
    Result<double> read_double(int col) const;

    void release() noexcept;

    sqlite3* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    // Set for a statement of the connection's cache: cleared when it goes
    // back, instead of finalizing it.
    bool* cached_in_use_ = nullptr;
    int last_code_ = 0;
};

// -------------------------------------------------------------- LockedConnection

// Exclusive use of the connection for as long as this object lives.
class LockedConnection {
public:
    LockedConnection(LockedConnection&&) noexcept;
    LockedConnection& operator=(LockedConnection&&) = delete;
    LockedConnection(const LockedConnection&) = delete;
    ~LockedConnection();

    Result<Statement> prepare(std::string_view sql);
    // Runs several ';'-separated statements; result rows are ignored.
    Result<void> execute_batch(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // True while an explicit transaction is open.
    bool in_transaction() const;
    // "BEGIN DEFERRED"; the Transaction rolls back unless committed.
    Result<Transaction> begin();

    int last_error_code() const { return last_code_; }
    sqlite3* raw() const { return conn_; }

private:
    friend class Database;
    friend class Transaction;
    LockedConnection(class Database& db, detail::Connection& c, std::unique_lock<std::mutex> lock);

    class Database* db_;
    std::unique_lock<std::mutex> lock_;
    detail::Connection* c_;
    sqlite3* conn_;
    int uncaught_at_start_;
    int last_code_ = 0;
};

// An explicit transaction on a locked connection. Destroying it without
// commit() rolls back (if the connection is still inside it; a failing
// rollback is ignored).
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    void rollback();

private:
    friend class LockedConnection;
    explicit Transaction(LockedConnection& conn) : conn_(&conn) {}
    LockedConnection* conn_;
    bool done_ = false;
};

// -------------------------------------------------------------- Database

struct OpenOptions {
    // The local calendar used by the one-time usage back-fill.
    util::LocalCalendar calendar{};
};

class Database {
public:
    // Opens (creating when missing) data_dir/korvessa.db, configures it and
    // brings its schema up to date. The folder is created when missing. A
    // file that is not a SQLite database, is damaged, or holds another
    // program's tables is refused and left untouched; the error text says
    // which file and why, for the start-up message.
    static Result<std::shared_ptr<Database>> open(const std::filesystem::path& data_dir,
                                                  const OpenOptions& options = {});
    // The same for an explicit file path (tests, tools).
    static Result<std::shared_ptr<Database>> open_file(const std::filesystem::path& file,
                                                       const OpenOptions& options = {});
    // A private in-memory database with the full schema (tests).
    static Result<std::shared_ptr<Database>> open_in_memory(const OpenOptions& options = {});

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Waits for the mutex; see the convention at the top of this header.
    LockedConnection lock_connection();
    // A connection for reads only (writes through it fail): one of the read
    // connections, a free one when there is one, else waits for one. It sees
    // every write committed before it was taken. Read connections are opened
    // as reads overlap, up to kMaxReaders. An in-memory database has none
    // and hands out the write connection.
    LockedConnection read_connection();
    // A read connection that is free or can be opened now, never waited for;
    // none unless `spare` more would still be left for other reads.
    std::optional<LockedConnection> try_read_connection(std::size_t spare);

    // A read connection inside a read transaction, so that all its reads
    // see one commit; more connections that see the same one can be added
    // (ReadSet::grow), so that one long read can be split between threads.
    class ReadSet;
    Result<ReadSet> read_set();

    // Runs f(LockedConnection&) under one hold of the lock and returns its result.
    template <class F>
    auto with_connection(F&& f) -> std::invoke_result_t<F, LockedConnection&> {
        auto conn = lock_connection();
        return std::forward<F>(f)(conn);
    }

    // Frees the unused page-cache memory of every connection not in use at
    // the moment (one in use is passed over, never waited for). Runs with
    // each trim of the allocator (util/memory.hpp) while the handle lives.
    void release_idle_memory();

    // Moves on after each commit of the write connection, when its lock is
    // released (so never ahead of what readers see). A text derived from reads
    // begun after taking one value describes the data as long as the value
    // holds.
    std::uint64_t data_generation() const { return generation_.load(std::memory_order_acquire); }
    // Such texts, kept by key with the generation taken before their reads:
    // remembered() hands one back only at that same generation. A text of
    // more than kMaxRememberedBytes is not kept (room for either project
    // list of about five thousand projects), and all are dropped with the
    // idle memory.
    static constexpr std::size_t kMaxRememberedBytes = 4u << 20;
    std::shared_ptr<const std::string> remembered(std::string_view key, std::uint64_t generation) const;
    void remember(std::string_view key, std::uint64_t generation, std::string text);

    // Commits of other connections to the file (another process: a backup
    // copied in, a sync tool, a repair script) change rows behind what is
    // kept. This looks once ("PRAGMA data_version" on the write connection,
    // which moves for other connections' commits only, never for its own)
    // and counts what it finds as one commit of unknown rows: the generation
    // moves on (kept texts go, the project lists are built anew) and so does
    // outside_commits(), for the values kept from completed scans. A look
    // that fails counts as a commit. An in-memory database has no other
    // connection and never looks.
    // A look needs the write connection: a write under way is waited for up
    // to `wait`, a look under way (made by another thread after this call
    // began) serves as this one. False when no look was made: the caller
    // then uses nothing kept, and reads afresh.
    static constexpr std::chrono::microseconds kLookWait{5000};
    bool follow_outside_commits(std::chrono::microseconds wait = kLookWait);
    // How many looks found outside commits so far.
    std::uint64_t outside_commits() const { return outside_commits_.load(std::memory_order_acquire); }

    // The usual use of the two: the text kept under `key`, if any, and the
    // generation taken now, before the caller's reads, under which keep()
    // stores a text derived from them. `key` must outlive it. A text is
    // handed out only after a look for outside commits (looked()).
    class Kept {
    public:
        std::shared_ptr<const std::string> text;
        void keep(std::string derived) const { db_->remember(key_, generation_, std::move(derived)); }
        std::uint64_t generation() const { return generation_; }
        bool looked() const { return looked_; }

    private:
        friend class Database;
        Kept(Database& db, std::string_view key, std::uint64_t generation, bool looked)
            : text(looked ? db.remembered(key, generation) : nullptr),
              db_(&db),
              key_(key),
              generation_(generation),
              looked_(looked) {}
        Database* db_;
        std::string_view key_;
        std::uint64_t generation_;
        bool looked_;
    };
    Kept kept(std::string_view key, std::chrono::microseconds wait = kLookWait) {
        const bool looked = follow_outside_commits(wait);
        return Kept(*this, key, data_generation(), looked);
    }
    // The kept text alone, for callers that must not wait for a write (the
    // threads that serve HTTP).
    std::shared_ptr<const std::string> kept_text_now(std::string_view key) {
        return kept(key, std::chrono::microseconds{0}).text;
    }

    // The end of the process: waits (until `limit` has passed) for every
    // connection to be free, then checkpoints the write-ahead log into the
    // database file ("PRAGMA wal_checkpoint(TRUNCATE)") and closes every
    // connection, so the file alone holds everything; no other connection
    // may be opened meanwhile. Connections still in use when the time is up
    // are left open, and the checkpoint then copies what it can.
    // The hold keeps every connection's lock: nothing can use the handle
    // after it, so the caller ends the process while holding it (a database
    // operation from another thread then waits until the process is gone).
    class ExitHold;
    ExitHold close_for_exit(std::chrono::milliseconds limit);

    // What the commits counted after generation `from`, up to `to`, wrote to
    // the tables of the project lists: which project rows and which scan rows
    // were inserted or updated (their rowids). `known` is false when that is
    // no longer remembered, or a project or scan row was deleted: the caller
    // then builds its list from scratch.
    struct ListChanges {
        bool known = false;
        std::vector<std::int64_t> project_rows;
        std::vector<std::int64_t> scan_rows;
    };
    ListChanges list_changes_since(std::uint64_t from, std::uint64_t to) const;

    // Called after each commit that inserted, updated or deleted project
    // rows, whoever wrote them (the window, an agent, a scan's end): on the
    // committing thread, once the commit is counted and the lock released,
    // so every reader sees it. It must be quick and must not throw.
    void on_projects_written(std::function<void()> observer);

    // An object kept with this handle under `key` (the parts a derived text
    // is rebuilt from), made by `make` on first use.
    template <class T, class Make>
    std::shared_ptr<T> attachment(std::string_view key, Make&& make) {
        std::lock_guard lock(attachments_mutex_);
        for (auto& [k, v] : attachments_)
            if (k == key) return std::static_pointer_cast<T>(v);
        std::shared_ptr<T> made = make();
        attachments_.emplace_back(std::string(key), made);
        return made;
    }

    bool poisoned() const;
    // The file this handle opened (empty for an in-memory database).
    const std::filesystem::path& file_path() const { return path_; }

private:
    friend class LockedConnection;
    Database(sqlite3* conn, std::filesystem::path path);
    static Result<std::shared_ptr<Database>> open_path(const std::string& path, const std::filesystem::path& shown,
                                                       const OpenOptions& options);
    std::optional<LockedConnection> open_reader(std::size_t count);
    // The look's number; end_look() after the lock is released.
    std::uint64_t look_for_outside_commits(LockedConnection& writer);
    void end_look(std::uint64_t look);
    void mark_poisoned();

    std::unique_ptr<detail::Connection> writer_;
    // Slots below reader_count_ are set once and never change; new ones are
    // added under grow_mutex_.
    std::array<std::unique_ptr<detail::Connection>, kMaxReaders> readers_;
    std::atomic<std::size_t> reader_count_{0};
    std::mutex grow_mutex_;
    std::string reader_path_;      // empty: no read connections
    std::atomic<std::size_t> reader_limit_{0};  // changed under grow_mutex_; lowered when one cannot be opened
    std::filesystem::path path_;
    std::atomic<std::uint64_t> generation_{0};
    std::optional<std::int64_t> data_version_;  // GUARDED_BY(writer_->mutex); as the last look saw it
    std::atomic<std::uint64_t> outside_commits_{0};
    std::atomic<std::uint64_t> looks_begun_{0};  // numbered under the write connection's lock
    std::atomic<std::uint64_t> looks_ended_{0};  // the highest number whose finding is counted
    std::atomic<bool> looking_{false};           // the write connection is held for a look
    struct Remembered {
        std::uint64_t generation;
        std::shared_ptr<const std::string> text;
    };
    mutable std::mutex remembered_mutex_;
    std::vector<std::pair<std::string, Remembered>> remembered_;  // GUARDED_BY(remembered_mutex_); a few keys
    // The tables each counted commit changed, newest last; kListJournal at
    // most, and nothing before list_forgotten_ is known.
    struct ListJournalEntry {
        std::uint64_t generation;
        bool unknown;  // a row deleted, or too many rows to name
        std::vector<std::int64_t> project_rows;
        std::vector<std::int64_t> scan_rows;
    };
    static constexpr std::size_t kListJournal = 64;
    void journal_commit(std::uint64_t generation, detail::Connection& writer);
    mutable std::mutex journal_mutex_;
    std::vector<ListJournalEntry> journal_;  // GUARDED_BY(journal_mutex_)
    std::uint64_t list_forgotten_ = 0;       // GUARDED_BY(journal_mutex_)
    void projects_written() const;
    mutable std::mutex observer_mutex_;
    std::function<void()> projects_observer_;  // GUARDED_BY(observer_mutex_)
    std::mutex attachments_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<void>>> attachments_;  // GUARDED_BY(attachments_mutex_)
    mutable std::mutex poison_mutex_;
    bool poisoned_ = false;  // GUARDED_BY(poison_mutex_); never cleared
    std::shared_ptr<void> trim_step_;  // last: removed before the connections close
};

// What Database::close_for_exit() did, and the locks it keeps.
class Database::ExitHold {
public:
    ExitHold(ExitHold&&) noexcept = default;
    ExitHold& operator=(ExitHold&&) = delete;
    ExitHold(const ExitHold&) = delete;

    // Empty when the log was checkpointed whole and every connection closed;
    // else what was left undone ("2 read connections were still in use", the
    // checkpoint's error).
    const std::string& problem() const { return problem_; }
    bool whole() const { return problem_.empty(); }

private:
    friend class Database;
    ExitHold() = default;
    std::vector<std::unique_lock<std::mutex>> locks_;
    std::string problem_;
};

// The connections of Database::read_set(); the read transactions end when
// this goes. A connection may be used on another thread while the thread
// that took the set waits for that use to end.
class Database::ReadSet {
public:
    ReadSet(ReadSet&&) noexcept = default;
    ReadSet& operator=(ReadSet&&) = delete;
    ReadSet(const ReadSet&) = delete;
    ~ReadSet();

    std::size_t size() const { return conns_.size(); }
    LockedConnection& operator[](std::size_t i) { return conns_[i]; }

    // Adds connections, up to `wanted` in all, as try_read_connection(spare)
    // gives them; none when a commit has been made since the set was taken.
    Result<void> grow(std::size_t wanted, std::size_t spare);

private:
    friend class Database;
    ReadSet(Database& db, std::uint64_t generation) : db_(&db), generation_(generation) {}
    Database* db_;
    std::uint64_t generation_;  // taken before the first connection's transaction began
    std::vector<LockedConnection> conns_;
};

// The path open() uses: the per-user data folder joined with "korvessa.db".
// "Failed to get app data dir: {}" when the folder cannot be resolved.
Result<std::filesystem::path> database_file_path();

// Writes a compacted, consistent copy of the whole database to target
// ("VACUUM INTO", the path bound as a parameter). Fails when target exists
// and is not empty, or cannot be written.
Result<void> backup_database_to(Database& db, const std::string& target);

// -------------------------------------------------------------- templates

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
Result<void> Statement::bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
        return bind_null(index);
    } else if constexpr (detail::is_optional<T>::value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "bind a uint64 as its int64 bits explicitly");
        return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return bind_text(index, std::string_view(value));
    } else {
        static_assert(sizeof(T) == 0, "no SQL binding for this type");
    }
}

template <class... Ts>
Result<void> Statement::bind_all(const Ts&... values) {
    Result<void> r;
    int i = 0;
    ((r ? (r = bind(++i, values), 0) : 0), ...);
    return r;
}

template <class T>
Result<T> Statement::get(int col) const {
    if constexpr (detail::is_optional<T>::value) {
        if (is_null(col)) return T{};
        auto v = get<typename T::value_type>(col);
        if (!v) return v.error();
        return T{std::move(*v)};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_text(col);
    } else if constexpr (std::is_same_v<T, bool>) {
        auto v = read_int64(col);
        if (!v) return v.error();
        return *v != 0;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_int64(col);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return read_int32(col);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_double(col);
    } else {
        static_assert(sizeof(T) == 0, "no column reader for this type");
    }
}

template <class T>
Result<T> Statement::query_single() {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return Error(kNoRowsMessage);
    return get<T>(0);
}

template <class T>
Result<std::optional<T>> Statement::query_optional() {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return std::optional<T>{};
    auto v = get<T>(0);
    if (!v) return v.error();
    return std::optional<T>{std::move(*v)};
}

}  // namespace korvessa::db
