#pragma once
// Which process is at the far end of a loopback connection, and whether it
// is one the program started: from /proc, the socket's holders
// (/proc/<pid>/fd) and each process's parent and start time
// (/proc/<pid>/stat). A process id with its start time names one process
// even after the id has been used again.
//
// Thread-safety: pure functions over the live tables; reading /proc blocks
// and is safe from any thread. Another account's descriptors cannot be read
// (except by root), so its processes are never found holding a socket.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvessa::reports {

struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

struct ProcStat {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = 0;
    std::uint64_t start_time = 0;
};

// The fields of one /proc/<pid>/stat text ("pid (comm) state ppid pgrp ...
// starttime ..."; comm may hold anything, so the rest is read after its last
// ')'); none when it is not such a text.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The running process `pid` (zombies left out), or none.
std::optional<ProcStat> read_proc_stat(pid_t pid, const std::filesystem::path& proc_root = "/proc");
std::optional<ProcessIdentity> process_identity(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// The far end of a connection as far as /proc tells.
struct SocketPeer {
    bool from_ancestor = false;  // held by `ancestor` or a process descending from it
    std::optional<pid_t> pid;    // a process holding it (one that does not descend, when any)
};

// Whether socket `inode` is held by `ancestor` or a process descending from
// it: the parent chain of every process is read from /proc, a link whose
// parent started after its child (an id used again) ends the chain, and
// `ancestor` counts only with its own start time. A holder is judged by its
// start time before and after its descriptors are read. When no such
// process holds it, `pid` names a process of this account that does.
SocketPeer find_socket_peer(std::uint64_t inode, const ProcessIdentity& ancestor,
                            const std::filesystem::path& proc_root = "/proc");

}  // namespace korvessa::reports
