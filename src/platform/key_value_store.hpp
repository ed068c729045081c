#pragma once
// The front end's key-value store "store.bin" in the data folder: a JSON
// object of key -> any JSON value, read on first use and written whole after
// every change (temporary file and rename, so a crash leaves the old file).
// A file that cannot be read counts as empty; before it is replaced it is
// kept beside as "store.bin.unreadable", so nothing is lost silently.
//
// Thread-safe.
#include "json/writer.hpp"
#include "util/error.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::platform {

inline constexpr const char* kStoreFileName = "store.bin";

class KeyValueStore {
public:
    explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

    // The stored value, or nothing when the key is absent.
    std::optional<json::Value> get(std::string_view key);
    // Stores the value and writes the file. Error: the write failure.
    Result<void> set(std::string_view key, json::Value value);
    // Removes the key (absent: no change) and writes the file.
    Result<void> remove(std::string_view key);

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    void load_locked();
    Result<void> save_locked();

    std::filesystem::path file_;
    std::mutex mu_;
    bool loaded_ = false;           // GUARDED_BY(mu_)
    bool keep_unreadable_ = false;  // GUARDED_BY(mu_)
    json::Value values_;            // GUARDED_BY(mu_)
};

}  // namespace korvessa::platform
