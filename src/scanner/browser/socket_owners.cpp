/*
 * Answers which processes hold a given TCP socket by reading the proc file system. The socket
 * tables give each connection's addresses and inode, and the links under a process's fd folder
 * give the inodes it holds; the inode joins the two. A caller can look up a connection with
 * read_tcp_sockets and find_tcp_socket_v4, then pass its inode to group_holds_socket. Entries that
 * can't be read or parsed are left out rather than reported, so an empty answer may also mean that
 * access failed.
 */
#include "scanner/browser/socket_owners.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace korvessa::scanner::browser {

namespace fs = std::filesystem;

namespace {

template <class T>
bool parse_hex_field(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    // The whole field must be used up: "1F9x" stops at the x and is refused. Empty text and values
    // too large for T fail through ec.
    return ec == std::errc() && ptr == text.data() + text.size();
}

template <class T>
bool parse_dec_field(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel prints it (32-bit words in the
// machine's own byte order), then the port.
bool parse_socket_address(std::string_view text, bool v6, std::array<std::uint8_t, 16>& address,
                          std::uint16_t& port) {
    const std::size_t words = v6 ? 4 : 1;
    const auto colon = text.find(':');
    // The colon must sit right after 8 hex digits for IPv4 or 32 for IPv6; a missing colon fails
    // the same test.
    if (colon != words * 8) return false;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word = 0;
        if (!parse_hex_field(text.substr(w * 8, 8), word)) return false;
        // Copying the word in machine order restores the address bytes: on a little-endian machine
        // 0100007F becomes 127, 0, 0, 1. The port is a plain number, so 1F90 is 8080.
        std::memcpy(address.data() + w * 4, &word, 4);
    }
    return parse_hex_field(text.substr(colon + 1), port);
}

// In reads as large as the table: the kernel writes it out a piece per
// read, and rows that come and go between two reads can shift a row of
// interest out of both.
std::string read_socket_table(const fs::path& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An absent table reads as empty, as tcp6 does on a system without IPv6.
    if (fd < 0) return out;
    std::string chunk(std::size_t{256} * 1024, '\0');
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) out.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// The process group of /proc/<pid>, when it is running (not a zombie).
std::optional<pid_t> running_group_of(const fs::path& proc_dir) {
    std::ifstream in(proc_dir / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
    const auto close = stat.rfind(')');
    // Also the way out when the process ended before its stat file was read, since the line is
    // then empty.
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) return std::nullopt;
    if (state == 'Z' || state == 'X') return std::nullopt;
    return static_cast<pid_t>(pgrp);
}

bool is_pid_name(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

// The first line is dropped as the heading whatever it holds. A malformed row is skipped on its
// own, and a last line without a newline still counts.
std::vector<TcpSocketEntry> parse_tcp_table(std::string_view text, bool v6) {
    std::vector<TcpSocketEntry> out;
    bool heading = true;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (std::exchange(heading, false)) continue;
        std::vector<std::string_view> fields;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && line[i] == ' ') ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10) continue;
        TcpSocketEntry e;
        e.v6 = v6;
        unsigned state = 0;
        // Addresses, ports and state are hexadecimal, while uid and inode are decimal.
        if (!parse_socket_address(fields[1], v6, e.local, e.local_port) ||
            !parse_socket_address(fields[2], v6, e.remote, e.remote_port) || !parse_hex_field(fields[3], state) ||
            !parse_dec_field(fields[7], e.uid) || !parse_dec_field(fields[9], e.inode))
            continue;
        e.state = static_cast<std::uint8_t>(state);
        out.push_back(e);
    }
    return out;
}

std::vector<TcpSocketEntry> read_tcp_sockets(const fs::path& proc_root) {
    auto out = parse_tcp_table(read_socket_table(proc_root / "net" / "tcp"), false);
    auto v6 = parse_tcp_table(read_socket_table(proc_root / "net" / "tcp6"), true);
    out.insert(out.end(), v6.begin(), v6.end());
    return out;
}

// Only rows from the IPv4 table are compared, and their address fills the first four of the 16
// bytes. Both ends must match, so the two sides of a loopback connection stay distinct entries.
std::optional<TcpSocketEntry> find_tcp_socket_v4(const std::vector<TcpSocketEntry>& sockets,
                                                 std::array<std::uint8_t, 4> local, std::uint16_t local_port,
                                                 std::array<std::uint8_t, 4> remote, std::uint16_t remote_port) {
    for (const auto& s : sockets) {
        if (s.v6 || s.local_port != local_port || s.remote_port != remote_port) continue;
        if (std::equal(local.begin(), local.end(), s.local.begin()) &&
            std::equal(remote.begin(), remote.end(), s.remote.begin()))
            return s;
    }
    return std::nullopt;
}

std::vector<pid_t> process_group_members(pid_t pgid, const fs::path& proc_root) {
    std::vector<pid_t> out;
    if (pgid <= 0) return out;
    DIR* dir = ::opendir(proc_root.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = ::readdir(dir)) {
        // Skips names such as "self" and "net", leaving the process folders.
        if (!is_pid_name(e->d_name)) continue;
        // An empty group never equals pgid, so ended processes and zombies drop out here.
        if (running_group_of(proc_root / e->d_name) == pgid) out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    ::closedir(dir);
    return out;
}

std::vector<std::uint64_t> socket_inodes_of(pid_t pid, const fs::path& proc_root) {
    std::vector<std::uint64_t> out;
    const fs::path fd_dir = proc_root / std::to_string(pid) / "fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) return out;  // gone, or another account's
    constexpr std::string_view prefix = "socket:[";
    // A link such as "socket:[12345]" is at most 29 characters even with a 20-digit inode.
    // readlinkat adds no terminator, so the view below takes its length from n.
    char target[64];
    while (dirent* e = ::readdir(dir)) {
        if (!is_pid_name(e->d_name)) continue;
        const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (!link.starts_with(prefix) || !link.ends_with(']')) continue;
        std::uint64_t inode = 0;
        if (parse_dec_field(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode))
            out.push_back(inode);
    }
    ::closedir(dir);
    return out;
}

// This is a snapshot: processes may start, end or pass sockets on while the folders are being
// read.
bool group_holds_socket(pid_t pgid, std::uint64_t inode, const fs::path& proc_root) {
    // The kernel lists inode 0 for sockets that no longer belong to a file, such as those in
    // TIME_WAIT, so it can identify no holder.
    if (inode == 0) return false;
    for (pid_t pid : process_group_members(pgid, proc_root)) {
        const auto inodes = socket_inodes_of(pid, proc_root);
        if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) return true;
    }
    return false;
}

}  // namespace korvessa::scanner::browser
