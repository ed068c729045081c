#pragma once
// Recognising this program's own browsers among running processes, for the
// memory diagnostics and for ending browsers that an earlier run left.
//
// A process is one of ours only when all of these hold: its name is a known
// Chromium-family name, it runs as this user, its command line carries
// every marker argument, and its --user-data-dir is a profile folder of the
// pool inside our per-user folder ("korvessa-browser[-<uid>]/<pool prefix>...").
// The markers alone are not enough: other automation tools use them too.
// Chromium often rewrites its process title, so /proc shows the whole
// command line as one space-joined argument; the folder is found there too.
//
// Thread-safety: pure functions over a snapshot; reading /proc and killing
// are blocking and safe from any thread.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/browser/profiles.hpp"

namespace korvessa::scanner::browser {

struct ProcessInfo {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string name;               // program file name (or the kernel's short name)
    std::vector<std::string> args;  // argv; empty when it cannot be read
    std::uint64_t working_set_bytes = 0;
    std::uint64_t private_bytes = 0;
};

struct OwnChromeSummary {
    std::string filter;  // "command_line" or "process_name_fallback"
    std::size_t count = 0;
    std::uint64_t working_set_bytes = 0;
    std::uint64_t private_bytes = 0;
};

struct OwnProcessFilter {
    uid_t uid;
    ProfilePool pool = ProfilePool::scanner;
    std::vector<std::string> markers;  // every one must be in the command line
    // When set, the profile folder must lie directly in this per-user folder.
    std::optional<std::filesystem::path> root;
    // This user, the scanner pool and the two scan-browser markers.
    static OwnProcessFilter scan_browsers();
};

bool is_known_browser_process_name(std::string_view name);

// Arguments joined with one space (invalid UTF-8 replaced); empty for none.
std::string join_command_line(const std::vector<std::string>& args);

// The full test above, for one process.
bool is_own_browser(const ProcessInfo& process, const OwnProcessFilter& filter);

// Counts our browsers in the snapshot and adds up their memory (sums
// saturate). When every name match had an unreadable command line, falls
// back to counting this user's name matches ("process_name_fallback").
OwnChromeSummary find_own_chrome_processes(const std::vector<ProcessInfo>& snapshot,
                                           const OwnProcessFilter& filter);

// Every process of the table under `proc_root` (the real one: "/proc").
std::vector<ProcessInfo> read_process_snapshot(const std::filesystem::path& proc_root = "/proc");

// Our browsers of the filter's pool plus their helper processes (same user,
// same profile folder).
std::vector<pid_t> select_own_browser_pids(const std::vector<ProcessInfo>& snapshot,
                                           const OwnProcessFilter& filter);

struct KillCounts {
    std::size_t matched = 0;
    std::size_t signalled = 0;
};

// Sends SIGKILL to select_own_browser_pids of the live process table.
KillCounts kill_own_browser_processes(const OwnProcessFilter& filter);

}  // namespace korvessa::scanner::browser
