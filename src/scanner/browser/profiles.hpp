#pragma once
// Throw-away browser profiles: one folder per browser, used for one job and
// then deleted.
//
// Every profile lives in one per-user folder of mode 0700:
// $XDG_RUNTIME_DIR/korvessa-browser when that runtime folder is usable, else
// <temp folder>/korvessa-browser-<uid>. A pool is named by its folder prefix
// ("korvessa-chromium-" for scans and report collection, "korvessa-print-"
// for the PDF print browser) followed by a random version-4 UUID.
//
// No operation here follows a symbolic link when it deletes: a link is
// unlinked, never its target. None of them fails towards its caller except
// opening the per-user folder; problems are printed.
//
// Thread-safety: all functions are blocking file work, safe to call from any
// thread; run them on a blocking worker, never on an async runtime thread.
// A pool must not be swept while a browser of the same pool is running.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace korvessa::scanner::browser {

enum class ProfilePool { scanner, print };

inline constexpr std::string_view kScannerProfilePrefix = "korvessa-chromium-";
inline constexpr std::string_view kPrintProfilePrefix = "korvessa-print-";
// Names of the per-user folder (the uid form is used under the temp folder).
inline constexpr std::string_view kProfileRootName = "korvessa-browser";

std::string_view pool_prefix(ProfilePool pool);

class ProfileStore {
   public:
    // The per-user folder chosen from the environment; created with mode
    // 0700 when missing. Errors when it exists but is a link, not a folder,
    // or not owned by this user.
    static Result<ProfileStore> open_default();
    // The same checks on a given folder (tests, or a caller's own choice).
    static Result<ProfileStore> open_at(std::filesystem::path root);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // root/<prefix><uuid>; nothing is created.
    [[nodiscard]] std::filesystem::path new_profile_path(ProfilePool pool) const;

    // Removes every entry of the root whose name starts with the pool's
    // prefix, except `keep` (compared by canonical path). Prints one line
    // per entry and a total; returns the number removed.
    std::size_t sweep(ProfilePool pool, const std::optional<std::filesystem::path>& keep) const;

   private:
    explicit ProfileStore(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

// The per-user folder that open_default() would use (not created).
std::filesystem::path default_profile_root();

// Removes the folder of the browser's own socket that a profile's
// SingletonSocket names, when it is ours (a killed browser leaves it behind).
void remove_browser_socket_dir(const std::filesystem::path& profile);

// remove_browser_socket_dir for every profile folder directly under `root`:
// browsers ended by a kill as the program exits leave their socket folders
// in the temporary folder, while their profiles wait for the next start.
void remove_browser_socket_dirs_under(const std::filesystem::path& root);

// Deletes a profile folder and all in it, with the browser's socket folder;
// prints "profile_removed" or an error line; silent when it is already gone.
void remove_profile_dir(const std::filesystem::path& dir, std::string_view label);

// Deletes "SingletonLock", "SingletonCookie" and "SingletonSocket" in the
// folder and in its "Default" subfolder.
void remove_stale_lock_files(const std::filesystem::path& dir);

// Removes `path` (a file, a link or a whole folder) without following links.
std::error_code remove_path_nofollow(const std::filesystem::path& path);

// The operations by pool name, on the default per-user folder.
Result<std::filesystem::path> new_scanner_profile_path();
Result<std::filesystem::path> new_print_profile_path();
void sweep_scanner_pool(const std::optional<std::filesystem::path>& keep);
void sweep_print_pool(const std::optional<std::filesystem::path>& keep);

}  // namespace korvessa::scanner::browser
