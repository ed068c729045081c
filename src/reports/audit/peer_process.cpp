/*
 * Finds which process holds a given socket inode and whether it belongs to the process tree of a
 * known ancestor. A search takes one snapshot of the stat of every process it can read, follows
 * parent links within that snapshot, and reads descriptors process by process. Descendants are
 * tested as they are met; the rest are set aside and tried only when no descendant holds the
 * socket. Start times guard both the parent links and the final match against reused ids.
 */
#include "reports/audit/peer_process.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <unordered_map>

#include "scanner/browser/socket_owners.hpp"

namespace korvessa::reports {

namespace fs = std::filesystem;

namespace {

// An empty name is refused, as are entries such as "self", which leaves only the per-process
// directories.
bool is_pid_name(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Every running process's stat, by id.
std::unordered_map<pid_t, ProcStat> all_processes(const fs::path& proc_root) {
    std::unordered_map<pid_t, ProcStat> out;
    DIR* dir = ::opendir(proc_root.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = ::readdir(dir)) {
        if (!is_pid_name(e->d_name)) continue;
        const auto pid = static_cast<pid_t>(std::atol(e->d_name));
        // A process can exit between the listing and this read; it is then simply left out of the
        // snapshot.
        if (auto st = read_proc_stat(pid, proc_root)) out.emplace(pid, *st);
    }
    ::closedir(dir);
    return out;
}

// Climbs from `pid` through parent ids until it meets the ancestor, which counts as its own
// descendant. A process missing from the snapshot ends the climb with false.
bool descends(pid_t pid, const ProcessIdentity& ancestor, const std::unordered_map<pid_t, ProcStat>& procs) {
    // Deeper than any browser's process tree.
    constexpr int kMaxDepth = 64;
    // The bound also ends a climb whose parent links form a loop, which equal start times would
    // let through.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        auto it = procs.find(pid);
        if (it == procs.end()) return false;
        // The id alone is not enough: with another start time it is a later or earlier process, so
        // the climb fails here.
        if (pid == ancestor.pid) return it->second.start_time == ancestor.start_time;
        auto parent = procs.find(it->second.ppid);
        // Equal start times pass, since a parent and child can start within the same clock tick.
        if (parent == procs.end() || parent->second.start_time > it->second.start_time) return false;
        pid = it->second.ppid;
    }
    return false;
}

bool holds(pid_t pid, std::uint64_t inode, const fs::path& proc_root) {
    const auto inodes = scanner::browser::socket_inodes_of(pid, proc_root);
    return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    // For "7 (a) b) S 1 7 ..." the last ')' is the one before S, so a ')' inside the name does not
    // shift the fields.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After comm: state (3), ppid (4), pgrp (5), ... starttime (22).
    std::vector<std::string_view> fields;
    for (std::size_t i = close + 1; i < text.size();) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
        // Trailing blanks leave an empty piece, which is not counted as a field.
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    // Index 0 is stat field 3, so field N is at N - 3: starttime, field 22, is at 19, and 20
    // entries are needed.
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto number = [](std::string_view f, auto& out) {
        auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), out);
        // The whole field must be consumed, so "12x" is refused rather than read as 12.
        return ec == std::errc() && p == f.data() + f.size();
    };
    ProcStat st;
    st.state = fields[0][0];
    if (!number(fields[1], st.ppid) || !number(fields[2], st.pgrp) || !number(fields[19], st.start_time))
        return std::nullopt;
    return st;
}

std::optional<ProcStat> read_proc_stat(pid_t pid, const fs::path& proc_root) {
    std::ifstream in(proc_root / std::to_string(pid) / "stat");
    std::string text;
    // When the file cannot be opened the text stays empty, and the parser returns none for it.
    std::getline(in, text);
    auto st = parse_proc_stat(text);
    if (!st || st->state == 'Z' || st->state == 'X') return std::nullopt;
    return st;
}

std::optional<ProcessIdentity> process_identity(pid_t pid, const fs::path& proc_root) {
    auto st = read_proc_stat(pid, proc_root);
    if (!st) return std::nullopt;
    return ProcessIdentity{pid, st->start_time};
}

SocketPeer find_socket_peer(std::uint64_t inode, const ProcessIdentity& ancestor, const fs::path& proc_root) {
    SocketPeer peer;
    if (inode == 0 || ancestor.pid <= 0) return peer;
    const auto procs = all_processes(proc_root);
    std::vector<pid_t> others;
    for (const auto& [pid, st] : procs) {
        if (!descends(pid, ancestor, procs)) {
            others.push_back(pid);
            continue;
        }
        // Still the same process once its descriptors are read.
        if (holds(pid, inode, proc_root) && process_identity(pid, proc_root) == ProcessIdentity{pid, st.start_time}) {
            // The start time still matches the snapshot, so the ancestry judged from that snapshot
            // applies to the process whose descriptors were read.
            peer.from_ancestor = true;
            peer.pid = pid;
            return peer;
        }
    }
    // Reached only when no descendant matched. The snapshot is unordered, so which of several
    // holders is named is not fixed.
    for (pid_t pid : others) {
        if (holds(pid, inode, proc_root)) {
            peer.pid = pid;
            break;
        }
    }
    return peer;
}

}  // namespace korvessa::reports
