#pragma once
// What reads derive from a completed scan's stored rows (its leaderboard, the
// businesses it saw, its points prepared for following rivals), kept per scan
// id. A completed scan's rows do not change until the scan goes, so a value
// worked out once serves every later read; the operations that delete scans
// or store points drop the values of those scans, and a commit of another
// connection to the file (another process) drops them all (see KeptReads).
//
// Bounded: at most `budget` bytes (as the makers estimate them) are kept,
// the least recently used going first; a value larger than a quarter of the
// budget is not kept.
//
// Thread safety: every member is safe to call from any thread. A value is
// kept only when no drop happened between the epoch() taken before its reads
// and keep(), so a value read from rows that a delete was removing meanwhile
// is never kept.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/database.hpp"

namespace korvessa::db {

class ScanMemo {
   public:
    static constexpr std::size_t kDefaultBudget = 16u << 20;
    explicit ScanMemo(std::size_t budget = kDefaultBudget) : budget_(budget) {}

    // Taken before the reads a value is derived from.
    std::uint64_t epoch() const;
    // The value kept for (scan, what), if any; it becomes the most recent.
    std::shared_ptr<const void> find(std::string_view scan_id, std::string_view what);
    // Keeps the value unless a drop came after `epoch` or it is too large.
    void keep(std::string_view scan_id, std::string_view what, std::shared_ptr<const void> value,
              std::size_t bytes, std::uint64_t epoch);
    // After a commit that deleted the scan or changed its points.
    void drop_scan(std::string_view scan_id);
    // After a commit that deleted scans it does not name.
    void drop_all();
    // Drops every value when `outside` (Database::outside_commits()) is not
    // the count of the last call.
    void follow(std::uint64_t outside);

    std::size_t bytes() const;
    std::size_t entries() const;

   private:
    struct Entry {
        std::string scan_id;
        std::string key;  // scan id, '\n', what
        std::shared_ptr<const void> value;
        std::size_t bytes;
    };
    void erase(std::list<Entry>::iterator it);  // REQUIRES: mutex_ held
    void clear();                               // REQUIRES: mutex_ held

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 0;  // GUARDED_BY(mutex_)
    std::list<Entry> lru_;     // GUARDED_BY(mutex_); most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;        // GUARDED_BY(mutex_)
    std::unordered_multimap<std::string, std::list<Entry>::iterator> by_scan_;  // GUARDED_BY(mutex_)
    std::size_t bytes_ = 0;                                                     // GUARDED_BY(mutex_)
    std::uint64_t outside_ = 0;                                                 // GUARDED_BY(mutex_)
};

// The memo kept with this database handle.
ScanMemo& scan_memo(Database& db);

// One read that uses kept values, made at its start: it looks once for
// commits of other connections (Database::follow_outside_commits) and drops
// every kept value when there were any, so that what the read then finds is
// no older than that look. One look serves all the read's memoized() calls.
// When no look could be made (a long write under way), the read finds
// nothing kept and works every value out afresh.
class KeptReads {
   public:
    explicit KeptReads(Database& db);
    Database& db() const { return *db_; }
    bool looked() const { return looked_; }

   private:
    Database* db_;
    bool looked_;
};

// The value of type T kept for (scan, what), else make() -> Result<T> run and
// its value kept with the size bytes_of(value) estimates.
template <class T, class Make, class Size>
Result<std::shared_ptr<const T>> memoized(const KeptReads& reads, std::string_view scan_id,
                                          std::string_view what, Make&& make, Size&& bytes_of) {
    auto& memo = scan_memo(reads.db());
    if (reads.looked())
        if (auto kept = memo.find(scan_id, what)) return std::static_pointer_cast<const T>(kept);
    const auto epoch = memo.epoch();
    Result<T> made = make();
    if (!made) return made.error();
    auto value = std::make_shared<const T>(std::move(*made));
    memo.keep(scan_id, what, value, bytes_of(*value), epoch);
    return value;
}

}  // namespace korvessa::db
