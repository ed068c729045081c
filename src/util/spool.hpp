#pragma once
// Text too large to keep in memory while it waits to be read: written in
// pieces to a file of its own that no other process can open (unlinked at
// once, or never named), read back in slices, gone with the spool.
//
// Every spool of the process together takes at most kSpoolBudgetBytes of
// disk: an append past it fails and leaves the spool as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "util/error.hpp"

namespace korvessa::util {

inline constexpr std::uint64_t kSpoolBudgetBytes = 4ull << 30;
// What a writer keeps in memory before it hands a piece to its spool, and
// what a reader takes back at a time.
inline constexpr std::size_t kSpoolPieceBytes = 128 * 1024;

class Spool {
   public:
    // A new empty spool in `folder` (the system's temporary folder when
    // empty). REQUIRES: the folder exists.
    static Result<std::shared_ptr<Spool>> create(const std::filesystem::path& folder);
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    // Appends `text`; fails with the file system's error or past the budget.
    // Thread-compatible: one writer, and no reader while it writes.
    Result<void> append(std::string_view text);
    [[nodiscard]] std::uint64_t size() const { return size_; }
    // Up to out.size() bytes from `offset`; fewer only at the end. Safe from
    // several threads once the writing is done.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;

    // Bytes all spools of the process hold now.
    static std::uint64_t bytes_in_use();

   private:
    explicit Spool(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace korvessa::util
