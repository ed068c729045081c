/*
 * Keeps derived values in one list ordered by use, with two hash indexes into it: by full key for
 * lookups and by scan id for dropping all of one scan's values. The list, both indexes and the
 * byte total change together under the mutex, so an entry in the list has exactly one in each
 * index. Every drop raises the epoch, and a keep carrying an older epoch stores nothing.
 */
#include "db/scan_memo.hpp"

namespace korvessa::db {

namespace {
std::string key_of(std::string_view scan_id, std::string_view what) {
    std::string key;
    key.reserve(scan_id.size() + 1 + what.size());
    key.append(scan_id).append(1, '\n').append(what);
    return key;
}
}  // namespace

std::uint64_t ScanMemo::epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

std::shared_ptr<const void> ScanMemo::find(std::string_view scan_id, std::string_view what) {
    const std::string key = key_of(scan_id, what);
    std::lock_guard lock(mutex_);
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) return nullptr;
    // Splicing moves the node without copying it, so the iterators held by both indexes stay
    // valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->value;
}

void ScanMemo::keep(std::string_view scan_id, std::string_view what, std::shared_ptr<const void> value,
                    std::size_t bytes, std::uint64_t epoch) {
    // With the default budget of 16 MiB the limit is 4 MiB, and a value of exactly that size is
    // still kept.
    if (!value || bytes > budget_ / 4) return;
    std::string key = key_of(scan_id, what);
    std::lock_guard lock(mutex_);
    if (epoch != epoch_) return;
    if (const auto it = by_key_.find(key); it != by_key_.end()) erase(it->second);
    while (!lru_.empty() && bytes_ + bytes > budget_) erase(std::prev(lru_.end()));
    lru_.push_front(Entry{std::string(scan_id), key, std::move(value), bytes});
    by_key_.emplace(std::move(key), lru_.begin());
    by_scan_.emplace(std::string(scan_id), lru_.begin());
    bytes_ += bytes;
}

void ScanMemo::erase(std::list<Entry>::iterator it) {
    auto [first, last] = by_scan_.equal_range(it->scan_id);
    // Entries of one scan share this key, so the right one is found by its iterator. The list node
    // goes last, because its scan id and key are read until then.
    for (auto s = first; s != last; ++s)
        if (s->second == it) {
            by_scan_.erase(s);
            break;
        }
    by_key_.erase(it->key);
    bytes_ -= it->bytes;
    lru_.erase(it);
}

void ScanMemo::drop_scan(std::string_view scan_id) {
    std::lock_guard lock(mutex_);
    ++epoch_;
    const std::string id(scan_id);
    // Looked up afresh each round, since erase() invalidates the iterator just used.
    for (auto it = by_scan_.find(id); it != by_scan_.end(); it = by_scan_.find(id)) erase(it->second);
}

void ScanMemo::drop_all() {
    std::lock_guard lock(mutex_);
    clear();
}

void ScanMemo::clear() {
    ++epoch_;
    lru_.clear();
    by_key_.clear();
    by_scan_.clear();
    bytes_ = 0;
}

void ScanMemo::follow(std::uint64_t outside) {
    std::lock_guard lock(mutex_);
    if (outside == outside_) return;
    outside_ = outside;
    clear();
}

std::size_t ScanMemo::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ScanMemo::entries() const {
    std::lock_guard lock(mutex_);
    return lru_.size();
}

ScanMemo& scan_memo(Database& db) {
    return *db.attachment<ScanMemo>("scan memo", [] { return std::make_shared<ScanMemo>(); });
}

KeptReads::KeptReads(Database& db) : db_(&db), looked_(db.follow_outside_commits()) {
    scan_memo(db).follow(db.outside_commits());
}

}  // namespace korvessa::db
