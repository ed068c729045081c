/*
 * Keeps a JSON object in memory, read from its file on first use and written back whole after a
 * change. get, set and remove take mu_ and then call load_locked; the _locked functions rely on
 * their caller holding that mutex. A change whose save returns an error is undone in memory.
 */
#include "platform/key_value_store.hpp"

#include "json/node.hpp"
#include "util/file_write.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace korvessa::platform {

namespace fs = std::filesystem;

void KeyValueStore::load_locked() {
    if (loaded_) return;
    // Set before reading, so the file is tried only once, even when it turns out to be missing or
    // unreadable.
    loaded_ = true;
    values_ = json::Value::object();
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = in ? json::parse_value(text.str()) : Result<json::Value>(Error("cannot read the file"));
    // Valid JSON that is not an object, such as [1], counts as unreadable too, since the store
    // looks values up by key.
    if (parsed && parsed->is_object()) {
        values_ = std::move(*parsed);
        return;
    }
    std::fprintf(stderr, "[Store] %s is unreadable; starting from an empty store\n", util::path_text(file_).c_str());
    // Loading leaves the bad file where it is; moving it aside waits for the first save, so reads
    // alone change nothing on disk.
    keep_unreadable_ = true;
}

Result<void> KeyValueStore::save_locked() {
    if (keep_unreadable_) {
        std::error_code ec;
        fs::rename(file_, fs::path(file_) += ".unreadable", ec);
        keep_unreadable_ = false;
    }
    if (auto r = util::create_folders(file_.parent_path()); !r) return r.error().with_context("cannot save the store");
    if (auto r = util::write_file_replacing(file_, json::dump(values_)); !r)
        return r.error().with_context("cannot save the store");
    return {};
}

std::optional<json::Value> KeyValueStore::get(std::string_view key) {
    std::lock_guard lock(mu_);
    load_locked();
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return *it;
}

Result<void> KeyValueStore::set(std::string_view key, json::Value value) {
    std::lock_guard lock(mu_);
    load_locked();
    auto before = values_;
    values_[std::string(key)] = std::move(value);
    auto r = save_locked();
    // What is answered must match what is on disk.
    if (!r) values_ = std::move(before);
    return r;
}

Result<void> KeyValueStore::remove(std::string_view key) {
    std::lock_guard lock(mu_);
    load_locked();
    auto it = values_.find(std::string(key));
    // Removing an absent key succeeds without writing the file.
    if (it == values_.end()) return {};
    auto before = values_;
    values_.erase(it);
    auto r = save_locked();
    if (!r) values_ = std::move(before);
    return r;
}

}  // namespace korvessa::platform
