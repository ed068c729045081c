#include "db/database.hpp"

#include "db/schema.hpp"
#include "util/memory.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <algorithm>
#include <unordered_map>

namespace korvessa::db {

namespace detail {

// Compiled statements by SQL text. Only the holder of the connection's mutex
// touches it.
class StatementCache {
public:
    // Statements whose text is built at run time (a list of ? of any length)
    // stop being kept past this many.
    static constexpr std::size_t kCapacity = 128;

    ~StatementCache() { clear(); }

    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };

    // The kept statement for sql when it is free; marks it in use.
    Entry* take(std::string_view sql) {
        auto it = entries_.find(sql);
        if (it == entries_.end() || it->second.in_use) return nullptr;
        it->second.in_use = true;
        return &it->second;
    }

    // Keeps stmt under sql, in use; none when full or already kept.
    Entry* keep(std::string_view sql, sqlite3_stmt* stmt) {
        if (entries_.size() >= kCapacity) return nullptr;
        auto [it, inserted] = entries_.try_emplace(std::string(sql), Entry{stmt, true});
        return inserted ? &it->second : nullptr;
    }

    void clear() {
        for (auto& [sql, e] : entries_) sqlite3_finalize(e.stmt);
        entries_.clear();
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;  // element addresses are stable
};

struct Connection {
    explicit Connection(sqlite3* c) : db(c) {}
    ~Connection() {
        cache.clear();
        if (db) sqlite3_close_v2(db);
    }
    sqlite3* db;
    std::mutex mutex;
    StatementCache cache;    // GUARDED_BY(mutex)
    bool committed = false;  // GUARDED_BY(mutex); set by the commit hook of the write connection
    // What the write connection's transaction changed so far, for the
    // project lists (set by its update hook, dropped on a rollback).
    struct ListWrites {
        // More distinct scan rows than this in one commit are not named.
        static constexpr std::size_t kMaxNamedScanRows = 256;
        bool unknown = false;
        bool projects_written = false;  // any project row, deletions too
        std::vector<std::int64_t> project_rows;
        std::vector<std::int64_t> scan_rows;
        void clear() { *this = ListWrites{}; }
    } list_writes;  // GUARDED_BY(mutex)
};

}  // namespace detail

namespace {

// SQLite's message with its extended result code.
Error connection_error(sqlite3* conn) {
    return make_error(sqlite3_errmsg(conn), sqlite3_extended_errcode(conn));
}

// The path goes to SQLite as UTF-8 text; anything else is refused.
bool valid_utf8_without_nul(std::string_view s) {
    return s.find('\0') == std::string_view::npos && util::is_valid_utf8(s);
}

struct ConnCloser {
    void operator()(sqlite3* c) const { sqlite3_close_v2(c); }
};
using OwnedConn = std::unique_ptr<sqlite3, ConnCloser>;

// A file that already holds tables must hold at least one of ours: we never
// add our schema to (and so never rewrite) another program's database. This
// read also refuses files that are not SQLite databases before anything
// writes to them (switching to WAL rewrites the header).
Result<void> check_file_is_ours(sqlite3* conn) {
    sqlite3_stmt* raw = nullptr;
    const char* sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    if (sqlite3_prepare_v2(conn, sql, -1, &raw, nullptr) != SQLITE_OK) return connection_error(conn);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    bool any_table = false;
    bool ours = false;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        any_table = true;
        std::string_view name(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
        if (name == "projects" || name == "scans" || name == "scan_results" || name == "settings") ours = true;
    }
    if (rc != SQLITE_DONE) return connection_error(conn);
    if (any_table && !ours)
        return Error("the file holds another program's data, not Korvessa's; it was left unchanged");
    return {};
}

}  // namespace

// -------------------------------------------------------------- column types

std::string_view column_type_name(ColumnType t) {
    switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: break;
    }
    return "Null";
}

// -------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      cached_in_use_(std::exchange(other.cached_in_use_, nullptr)), last_code_(other.last_code_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::exchange(other.conn_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cached_in_use_ = std::exchange(other.cached_in_use_, nullptr);
        last_code_ = other.last_code_;
    }
    return *this;
}

Statement::~Statement() { release(); }

// A kept statement goes back reset (so it holds no read transaction open)
// and without its bindings (a later caller that binds fewer gets NULLs, as
// from a fresh statement).
void Statement::release() noexcept {
    if (!stmt_) return;
    if (cached_in_use_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *cached_in_use_ = false;
        cached_in_use_ = nullptr;
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

Error Statement::fail(int rc) {
    last_code_ = sqlite3_extended_errcode(conn_);
    if (last_code_ == SQLITE_OK) last_code_ = rc;
    return make_error(sqlite3_errmsg(conn_), last_code_);
}

Result<void> Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return fail(rc);
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t v) {
    if (int rc = sqlite3_bind_int64(stmt_, index, v); rc != SQLITE_OK) return fail(rc);
    return {};
}

Result<void> Statement::bind_double(int index, double v) {
    if (int rc = sqlite3_bind_double(stmt_, index, v); rc != SQLITE_OK) return fail(rc);
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view v) {
    int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return fail(rc);
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(rc);
}

Result<void> Statement::exec() {
    for (;;) {
        auto row = step();
        if (!row) return row.error();
        if (!*row) return {};
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
    const char* n = sqlite3_column_name(stmt_, col);
    return n ? n : "";
}

ColumnType Statement::column_type(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
    }
}

Error Statement::type_error(int col) const {
    return Error("Invalid column type " + std::string(column_type_name(column_type(col))) +
                 " at index: " + std::to_string(col) + ", name: " + column_name(col));
}

Result<std::string> Statement::read_text(int col) const {
    if (column_type(col) != ColumnType::Text) return type_error(col);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
    return Result<std::string>(boost::system::in_place_value, p ? std::string(p, n) : std::string());
}

Result<std::int64_t> Statement::read_int64(int col) const {
    if (column_type(col) != ColumnType::Integer) return type_error(col);
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::int32_t> Statement::read_int32(int col) const {
    auto v = read_int64(col);
    if (!v) return v.error();
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return Error("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col));
    return static_cast<std::int32_t>(*v);
}

Result<double> Statement::read_double(int col) const {
    auto t = column_type(col);
    if (t == ColumnType::Real) return sqlite3_column_double(stmt_, col);
    if (t == ColumnType::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, col));
    return type_error(col);
}

// -------------------------------------------------------------- LockedConnection

LockedConnection::LockedConnection(Database& db, detail::Connection& c, std::unique_lock<std::mutex> lock)
    : db_(&db), lock_(std::move(lock)), c_(&c), conn_(c.db), uncaught_at_start_(std::uncaught_exceptions()) {}

LockedConnection::LockedConnection(LockedConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), lock_(std::move(other.lock_)), c_(std::exchange(other.c_, nullptr)),
      conn_(std::exchange(other.conn_, nullptr)), uncaught_at_start_(other.uncaught_at_start_),
      last_code_(other.last_code_) {}

LockedConnection::~LockedConnection() {
    if (!db_ || !lock_.owns_lock()) return;
    if (std::uncaught_exceptions() > uncaught_at_start_) {
        // A holder failed abnormally: leave no half-done transaction behind.
        if (in_transaction()) sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        db_->mark_poisoned();
    }
    // Counted once the commits are done, so a reader that takes the new
    // value sees them.
    bool projects_written = false;
    if (c_->committed) {
        c_->committed = false;
        projects_written = c_->list_writes.projects_written;
        // In the journal before it is counted: a reader that takes the new
        // value finds what it changed.
        db_->journal_commit(db_->generation_.load(std::memory_order_acquire) + 1, *c_);
        db_->generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (projects_written) {
        // Outside the lock: whoever is told may read the projects at once.
        lock_.unlock();
        db_->projects_written();
    }
}

Result<Statement> LockedConnection::prepare(std::string_view sql) {
    if (auto* kept = c_->cache.take(sql)) {
        Statement st(conn_, kept->stmt);
        st.cached_in_use_ = &kept->in_use;
        return st;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(conn_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                &tail);
    if (rc != SQLITE_OK) {
        last_code_ = sqlite3_extended_errcode(conn_);
        return make_error(sqlite3_errmsg(conn_), last_code_);
    }
    if (!stmt) return Error("empty SQL statement");
    Statement st(conn_, stmt);
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) return Error("Multiple statements provided");
    if (auto* kept = c_->cache.keep(sql, stmt)) st.cached_in_use_ = &kept->in_use;
    return st;
}

Result<void> LockedConnection::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(conn_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        last_code_ = sqlite3_extended_errcode(conn_);
        std::string m = msg ? msg : sqlite3_errstr(rc);
        sqlite3_free(msg);
        return make_error(std::move(m), last_code_);
    }
    return {};
}

std::int64_t LockedConnection::changes() const { return sqlite3_changes64(conn_); }

bool LockedConnection::in_transaction() const { return sqlite3_get_autocommit(conn_) == 0; }

Result<Transaction> LockedConnection::begin() {
    if (auto r = execute_batch("BEGIN DEFERRED"); !r) return r.error();
    return Transaction(*this);
}

// -------------------------------------------------------------- Transaction

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), done_(std::exchange(other.done_, true)) {}

Transaction::~Transaction() {
    if (!done_) rollback();
}

Result<void> Transaction::commit() {
    auto r = conn_->execute_batch("COMMIT");
    if (!r) {
        rollback();
        return r;
    }
    done_ = true;
    return {};
}

void Transaction::rollback() {
    done_ = true;
    if (conn_->in_transaction()) sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// -------------------------------------------------------------- Database

Database::Database(sqlite3* conn, std::filesystem::path path)
    : writer_(std::make_unique<detail::Connection>(conn)), path_(std::move(path)) {
    // Called under the writer's lock, as the commit happens; read-only
    // statements do not call it.
    sqlite3_commit_hook(
        conn,
        [](void* c) {
            static_cast<detail::Connection*>(c)->committed = true;
            return 0;
        },
        writer_.get());
    // Rows the project lists are made of: changes to projects and scans.
    sqlite3_update_hook(
        conn,
        [](void* c, int op, const char* /*database*/, const char* table, sqlite3_int64 rowid) {
            auto& w = static_cast<detail::Connection*>(c)->list_writes;
            const std::string_view name(table);
            const auto note = [&](std::vector<std::int64_t>& rows) {
                if (op == SQLITE_DELETE ||
                    rows.size() > detail::Connection::ListWrites::kMaxNamedScanRows * 4)
                    w.unknown = true;
                else if (rows.empty() || rows.back() != rowid)
                    rows.push_back(rowid);
            };
            if (name == "projects") {
                w.projects_written = true;
                note(w.project_rows);
            } else if (name == "scans")
                note(w.scan_rows);
        },
        writer_.get());
    sqlite3_rollback_hook(
        conn, [](void* c) { static_cast<detail::Connection*>(c)->list_writes.clear(); }, writer_.get());
}

void Database::journal_commit(std::uint64_t generation, detail::Connection& writer) {
    auto& w = writer.list_writes;
    std::lock_guard lock(journal_mutex_);
    if (journal_.size() == kListJournal) {
        list_forgotten_ = journal_.front().generation;
        journal_.erase(journal_.begin());
    }
    const auto distinct = [](std::vector<std::int64_t>& rows) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    };
    distinct(w.project_rows);
    distinct(w.scan_rows);
    constexpr auto kMax = detail::Connection::ListWrites::kMaxNamedScanRows;
    const bool unknown = w.unknown || w.scan_rows.size() > kMax || w.project_rows.size() > kMax;
    ListJournalEntry entry{generation, unknown, {}, {}};
    if (!unknown) {
        entry.project_rows = std::move(w.project_rows);
        entry.scan_rows = std::move(w.scan_rows);
    }
    journal_.push_back(std::move(entry));
    w.clear();
}

void Database::on_projects_written(std::function<void()> observer) {
    std::lock_guard lock(observer_mutex_);
    projects_observer_ = std::move(observer);
}

void Database::projects_written() const {
    std::function<void()> observer;
    {
        std::lock_guard lock(observer_mutex_);
        observer = projects_observer_;
    }
    if (observer) observer();
}

Database::ListChanges Database::list_changes_since(std::uint64_t from, std::uint64_t to) const {
    ListChanges out;
    std::lock_guard lock(journal_mutex_);
    if (from < list_forgotten_) return out;
    for (const auto& e : journal_) {
        if (e.generation <= from || e.generation > to) continue;
        if (e.unknown) return ListChanges{};
        out.project_rows.insert(out.project_rows.end(), e.project_rows.begin(), e.project_rows.end());
        out.scan_rows.insert(out.scan_rows.end(), e.scan_rows.begin(), e.scan_rows.end());
        constexpr auto kMax = detail::Connection::ListWrites::kMaxNamedScanRows;
        if (out.scan_rows.size() > kMax || out.project_rows.size() > kMax) return ListChanges{};
    }
    for (auto* rows : {&out.project_rows, &out.scan_rows}) {
        std::sort(rows->begin(), rows->end());
        rows->erase(std::unique(rows->begin(), rows->end()), rows->end());
    }
    out.known = true;
    return out;
}

std::shared_ptr<const std::string> Database::remembered(std::string_view key, std::uint64_t generation) const {
    std::lock_guard lock(remembered_mutex_);
    for (const auto& [k, r] : remembered_)
        if (k == key) return r.generation == generation ? r.text : nullptr;
    return nullptr;
}

void Database::remember(std::string_view key, std::uint64_t generation, std::string text) {
    if (text.size() > kMaxRememberedBytes || generation != data_generation()) return;
    auto kept = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(remembered_mutex_);
    for (auto& [k, r] : remembered_) {
        if (k != key) continue;
        if (generation >= r.generation) r = Remembered{generation, std::move(kept)};
        return;
    }
    remembered_.emplace_back(std::string(key), Remembered{generation, std::move(kept)});
}

Database::~Database() = default;

namespace {

// The connection's data_version; none when it cannot be read.
std::optional<std::int64_t> data_version_of(LockedConnection& conn) {
    auto st = conn.prepare("PRAGMA data_version");
    if (!st) return std::nullopt;
    auto v = st->query_single<std::int64_t>();
    if (!v) return std::nullopt;
    return *v;
}

}  // namespace

std::uint64_t Database::look_for_outside_commits(LockedConnection& writer) {
    looking_.store(true, std::memory_order_release);
    const std::uint64_t look = looks_begun_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const auto version = data_version_of(writer);
    if (version && data_version_ && *version == *data_version_) return look;
    data_version_ = version;
    outside_commits_.fetch_add(1, std::memory_order_acq_rel);
    // Counted as a commit of this hold when the lock is released, with rows
    // the journal cannot name: whoever takes the new generation finds the
    // outside count moved too.
    writer_->list_writes.unknown = true;
    writer_->committed = true;
    return look;
}

// Once the lock is released, so the generation has moved for what it found.
void Database::end_look(std::uint64_t look) {
    looking_.store(false, std::memory_order_release);
    for (auto ended = looks_ended_.load(std::memory_order_acquire);
         ended < look && !looks_ended_.compare_exchange_weak(ended, look, std::memory_order_acq_rel);) {
    }
}

bool Database::follow_outside_commits(std::chrono::microseconds wait) {
    if (path_.empty()) return true;
    // Looks made at once by many threads mostly meet one another: one that
    // began after this call did serves it as well as its own would.
    const std::uint64_t arrived = looks_begun_.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    constexpr int kYieldsToALook = 64;  // a look takes a few microseconds
    for (int yields = 0;;) {
        std::unique_lock lock(writer_->mutex, std::try_to_lock);
        if (lock) {
            if (poisoned()) std::fputs("[DB] Warning: Mutex poisoned, recovering\n", stderr);
            std::uint64_t look;
            {
                LockedConnection writer(*this, *writer_, std::move(lock));
                look = look_for_outside_commits(writer);
            }
            end_look(look);
            return true;
        }
        if (looks_ended_.load(std::memory_order_acquire) > arrived) return true;
        if (looking_.load(std::memory_order_acquire) && yields < kYieldsToALook) {
            ++yields;
            std::this_thread::yield();
            continue;
        }
        // A write under way: a long one (a backup, a large delete) is not waited out.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

LockedConnection Database::lock_connection() {
    std::unique_lock lock(writer_->mutex);
    if (poisoned()) std::fputs("[DB] Warning: Mutex poisoned, recovering\n", stderr);
    return LockedConnection(*this, *writer_, std::move(lock));
}

LockedConnection Database::read_connection() {
    // Each thread starts at its own reader, so threads that read at the same
    // time mostly find different free ones.
    static std::atomic<std::size_t> next_thread{0};
    thread_local const std::size_t first = next_thread.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        const std::size_t n = reader_count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i) {
            auto& c = *readers_[(first + i) % n];
            std::unique_lock lock(c.mutex, std::try_to_lock);
            if (!lock) continue;
            if (poisoned()) std::fputs("[DB] Warning: Mutex poisoned, recovering\n", stderr);
            return LockedConnection(*this, c, std::move(lock));
        }
        if (auto added = open_reader(n)) return std::move(*added);
        if (reader_count_.load(std::memory_order_acquire) != n) continue;  // another thread added one
        if (n == 0) return lock_connection();
        auto& c = *readers_[first % n];
        std::unique_lock lock(c.mutex);
        if (poisoned()) std::fputs("[DB] Warning: Mutex poisoned, recovering\n", stderr);
        return LockedConnection(*this, c, std::move(lock));
    }
}

std::optional<LockedConnection> Database::try_read_connection(std::size_t spare) {
    const std::size_t n = reader_count_.load(std::memory_order_acquire);
    const std::size_t limit = reader_limit_.load(std::memory_order_relaxed);
    // Free now: the readers not yet opened and those not locked; a count at
    // one moment, which is all a caller that must not wait can go by.
    std::size_t others = limit > n ? limit - n : 0;
    std::unique_lock<std::mutex> mine;
    std::size_t mine_index = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::unique_lock lock(readers_[i]->mutex, std::try_to_lock);
        if (!lock) continue;
        if (mine) {
            ++others;
            continue;
        }
        mine = std::move(lock);
        mine_index = i;
    }
    if (!mine) return others > spare ? open_reader(n) : std::nullopt;
    if (others < spare) return std::nullopt;
    if (poisoned()) std::fputs("[DB] Warning: Mutex poisoned, recovering\n", stderr);
    return LockedConnection(*this, *readers_[mine_index], std::move(mine));
}

namespace {

// A read transaction takes its view of the data at its first read.
Result<void> begin_read(LockedConnection& conn) { return conn.execute_batch("BEGIN; PRAGMA schema_version;"); }

}  // namespace

Result<Database::ReadSet> Database::read_set() {
    ReadSet set(*this, data_generation());
    // Room for every reader at once: the connections never move, so a
    // thread given one of them keeps a valid reference while the set grows.
    set.conns_.reserve(kMaxReaders);
    set.conns_.push_back(read_connection());
    if (auto r = begin_read(set.conns_.back()); !r) return r.error();
    return set;
}

Result<void> Database::ReadSet::grow(std::size_t wanted, std::size_t spare) {
    const std::size_t had = conns_.size();
    while (conns_.size() < std::min(wanted, conns_.capacity())) {
        auto more = db_->try_read_connection(spare);
        if (!more) break;
        conns_.push_back(std::move(*more));
    }
    if (conns_.size() == had) return {};
    // Every commit is made under the writer's lock and counted before it is
    // released: with the lock held and the count unchanged, the data is as
    // the first connection sees it, and new transactions see the same.
    auto writer = db_->lock_connection();
    if (db_->data_generation() != generation_) {
        while (conns_.size() > had) conns_.pop_back();
        return {};
    }
    for (std::size_t i = had; i < conns_.size(); ++i)
        if (auto r = begin_read(conns_[i]); !r) return r.error();
    return {};
}

Database::ReadSet::~ReadSet() {
    for (auto& conn : conns_)
        if (conn.raw() && conn.in_transaction()) sqlite3_exec(conn.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Reader number `count`, held, when there are that many and room for one
// more. One that cannot be opened ends the growth; without any, reads share
// the write connection.
std::optional<LockedConnection> Database::open_reader(std::size_t count) {
    std::lock_guard grow(grow_mutex_);
    if (reader_count_.load(std::memory_order_relaxed) != count || count >= reader_limit_.load()) return std::nullopt;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(reader_path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    OwnedConn conn(raw);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(conn.get(), 1);
        sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);
        // A small page cache each: the operating system's file cache holds the
        // rest, and memory taken by one large read does not stay with each reader.
        rc = sqlite3_exec(conn.get(), "PRAGMA query_only = ON; PRAGMA cache_size = -1024;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        reader_limit_.store(count);
        return std::nullopt;
    }
    auto& c = *(readers_[count] = std::make_unique<detail::Connection>(conn.release()));
    std::unique_lock lock(c.mutex);
    reader_count_.store(count + 1, std::memory_order_release);
    if (poisoned()) std::fputs("[DB] Warning: Mutex poisoned, recovering\n", stderr);
    return LockedConnection(*this, c, std::move(lock));
}

void Database::release_idle_memory() {
    auto release = [](detail::Connection& c) {
        std::unique_lock lock(c.mutex, std::try_to_lock);
        if (lock && c.db) sqlite3_db_release_memory(c.db);  // none once closed for the exit
    };
    release(*writer_);
    const std::size_t n = reader_count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) release(*readers_[i]);
    std::vector<std::pair<std::string, Remembered>> dropped;
    {
        std::lock_guard lock(remembered_mutex_);
        dropped.swap(remembered_);
    }
}

namespace {

// Takes `m` once it is free, trying until `deadline`.
std::unique_lock<std::mutex> lock_by(std::mutex& m, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::unique_lock lock(m, std::try_to_lock);
        if (lock || std::chrono::steady_clock::now() >= deadline) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void close_connection(detail::Connection& c) {
    c.cache.clear();
    if (c.db && sqlite3_close(c.db) == SQLITE_OK) c.db = nullptr;
}

}  // namespace

Database::ExitHold Database::close_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ExitHold hold;
    {
        // No reader opens from here on; the count is final.
        std::lock_guard grow(grow_mutex_);
        reader_limit_.store(0);
    }
    // Readers first: a read set that grows takes the writer while it holds
    // readers.
    const std::size_t n = reader_count_.load(std::memory_order_acquire);
    std::vector<detail::Connection*> free_readers;
    std::size_t busy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto lock = lock_by(readers_[i]->mutex, deadline);
        if (!lock) {
            ++busy;
            continue;
        }
        free_readers.push_back(readers_[i].get());
        hold.locks_.push_back(std::move(lock));
    }
    auto writer = lock_by(writer_->mutex, deadline);
    if (!writer) {
        hold.problem_ = "the write connection was still in use";
        return hold;
    }
    hold.locks_.push_back(std::move(writer));
    for (auto* c : free_readers) close_connection(*c);
    if (busy > 0) hold.problem_ = std::to_string(busy) + " read connection(s) were still in use";

    if (!path_.empty()) {
        sqlite3_stmt* raw = nullptr;
        // With a reader still in its read, TRUNCATE would wait out the busy
        // time for it; PASSIVE copies what it can at once.
        const char* sql = busy == 0 ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)";
        int rc = sqlite3_prepare_v2(writer_->db, sql, -1, &raw, nullptr);
        // One row: busy (1 when the log could not be copied whole), log pages, pages copied.
        if (rc == SQLITE_OK) rc = sqlite3_step(raw);
        const bool copied = rc == SQLITE_ROW && sqlite3_column_int(raw, 0) == 0;
        const std::string error = rc == SQLITE_ROW ? std::string("the log is still in use")
                                                   : std::string(sqlite3_errmsg(writer_->db));
        sqlite3_finalize(raw);
        if (!copied && hold.problem_.empty()) hold.problem_ = "checkpoint: " + error;
    }
    if (busy == 0) {
        close_connection(*writer_);
        if (writer_->db && hold.problem_.empty()) hold.problem_ = "the database did not close";
    }
    return hold;
}

bool Database::poisoned() const {
    std::lock_guard g(poison_mutex_);
    return poisoned_;
}

void Database::mark_poisoned() {
    std::lock_guard g(poison_mutex_);
    poisoned_ = true;
}

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& data_dir, const OpenOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);  // a failure shows up as the open's error
    return open_file(data_dir / kDatabaseFileName, options);
}

Result<std::shared_ptr<Database>> Database::open_file(const std::filesystem::path& file, const OpenOptions& options) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(file, ec);
    if (ec) abs = file;
    const std::string text = abs.string();
    if (!valid_utf8_without_nul(text))
        return Error("Cannot open the database " + abs.string() + ": the path is not valid UTF-8 text");
    return open_path(text, abs, options);
}

Result<std::shared_ptr<Database>> Database::open_in_memory(const OpenOptions& options) {
    return open_path(":memory:", {}, options);
}

namespace {

// SQLite counts every allocation under one process-wide mutex by default;
// nothing here reads the counts, and readers on several threads would wait
// on each other for them. Only possible before the library starts.
void configure_sqlite_once() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open_path(const std::string& path, const std::filesystem::path& shown,
                                                      const OpenOptions& options) {
    configure_sqlite_once();
    const std::string where = shown.empty() ? std::string("the in-memory database") : shown.string();
    auto failed = [&](std::string_view what, const Error& e) {
        return make_error("Cannot " + std::string(what) + " " + where + ": " + e.message, e.code);
    };

    // No URI file names: the path is a plain file path, whatever it looks like.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    OwnedConn conn(raw);
    if (rc != SQLITE_OK) {
        return failed("open", raw ? connection_error(raw) : make_error(sqlite3_errstr(rc), rc));
    }
    sqlite3_extended_result_codes(conn.get(), 1);
    sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);

    if (auto r = check_file_is_ours(conn.get()); !r) return failed("open", r.error());

    char* msg = nullptr;
    rc = sqlite3_exec(conn.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys = ON;",
                      nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        Error e = make_error(msg ? msg : sqlite3_errstr(rc), sqlite3_extended_errcode(conn.get()));
        sqlite3_free(msg);
        return failed("open", e);
    }

    std::shared_ptr<Database> db(new Database(conn.release(), shown));
    {
        auto locked = db->lock_connection();
        if (auto r = migrate_schema(locked, options.calendar); !r) return failed("update", r.error());
        if (!shown.empty()) db->data_version_ = data_version_of(locked);
    }
    if (!shown.empty()) {
        db->reader_path_ = path;
        db->reader_limit_ = std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinReaders, kMaxReaders);
    }
    // The readers' caches fill during a large read and would stay full.
    db->trim_step_ = util::on_trim([raw = db.get()] { raw->release_idle_memory(); });
    return db;
}

// -------------------------------------------------------------- helpers

Result<std::filesystem::path> database_file_path() {
    auto dir = util::app_data_dir();
    if (!dir) return Error("Failed to get app data dir: " + dir.error().message);
    return *dir / kDatabaseFileName;
}

Result<void> backup_database_to(Database& db, const std::string& target) {
    auto conn = db.lock_connection();
    auto st = conn.prepare("VACUUM INTO ?1");
    if (!st) return st.error();
    if (auto r = st->bind_text(1, target); !r) return r;
    return st->exec();
}

}  // namespace korvessa::db
