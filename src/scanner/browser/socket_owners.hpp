#pragma once
// Which processes hold a TCP socket, from the kernel's tables: the socket
// tables /proc/net/tcp and /proc/net/tcp6 (address, state, owner's uid and
// inode of every TCP socket of this network namespace) and the descriptor
// links /proc/<pid>/fd/N ("socket:[<inode>]").
//
// Used to serve a loopback connection only when its far end belongs to a
// browser of ours (the speed test's proxy), and by the tests to see that a
// browser listens on no port.
//
// Thread-safety: pure functions over the live tables; reading /proc is
// blocking and safe from any thread. Another account's descriptors cannot
// be read (except by root), so they never count as held by a group of ours.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvessa::scanner::browser {

struct TcpSocketEntry {
    // IPv4 addresses take the first 4 bytes, in network order.
    bool v6 = false;
    std::array<std::uint8_t, 16> local{};
    std::uint16_t local_port = 0;
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remote_port = 0;
    std::uint8_t state = 0;  // the kernel's TCP state; 0x0A: listening
    uid_t uid = 0;           // of the account that made the socket
    std::uint64_t inode = 0;
};

inline constexpr std::uint8_t kTcpListen = 0x0A;

// The rows of one socket table's text (its heading line skipped, unreadable
// rows left out). `v6` says which table it is.
std::vector<TcpSocketEntry> parse_tcp_table(std::string_view text, bool v6);

// Both tables under `proc_root` (the real one: "/proc"), IPv4 rows first.
std::vector<TcpSocketEntry> read_tcp_sockets(const std::filesystem::path& proc_root = "/proc");

// The IPv4 socket whose own end is `local` (address, port) and whose far end
// is `remote`; none when there is no such row.
std::optional<TcpSocketEntry> find_tcp_socket_v4(const std::vector<TcpSocketEntry>& sockets,
                                                 std::array<std::uint8_t, 4> local, std::uint16_t local_port,
                                                 std::array<std::uint8_t, 4> remote, std::uint16_t remote_port);

// The running processes (zombies left out) of process group `pgid`.
std::vector<pid_t> process_group_members(pid_t pgid, const std::filesystem::path& proc_root = "/proc");

// The socket inodes among the open descriptors of `pid`.
std::vector<std::uint64_t> socket_inodes_of(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// Whether a process of group `pgid` holds socket `inode` open. False for a
// group of no process (pgid <= 0 included).
bool group_holds_socket(pid_t pgid, std::uint64_t inode, const std::filesystem::path& proc_root = "/proc");

}  // namespace korvessa::scanner::browser
