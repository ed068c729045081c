#pragma once
// Shared set-up of the browser integration tests: a private profile folder,
// the real Debian Chromium, line capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "scanner/browser/diag.hpp"
#include "scanner/browser/launch.hpp"
#include "scanner/browser/own_processes.hpp"
#include "scanner/browser/profiles.hpp"
#include "scanner/browser/socket_owners.hpp"

namespace korvessa::scanner::browser::it {

inline const char* kChromium = "/usr/bin/chromium";

// <temp>/kv-it-<pid>-<tag>/profiles, removed at the end. Not named like the
// real per-user folder: the app's start-up (run by other test programs in
// parallel) kills every browser in a folder of that name, by the markers alone.
class TestProfiles {
   public:
    explicit TestProfiles(const std::string& tag)
        : base_(std::filesystem::temp_directory_path() /
                ("kv-it-" + std::to_string(::getpid()) + "-" + tag)) {
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_);
        auto s = ProfileStore::open_at(base_ / "profiles");
        if (!s) throw std::runtime_error(s.error().message);
        store_.emplace(*s);
    }
    // A browser ended by a kill leaves its socket folder in the temporary
    // folder, named by the profile's SingletonSocket: it goes too.
    ~TestProfiles() {
        remove_browser_socket_dirs_under(base_ / "profiles");
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    [[nodiscard]] const ProfileStore& store() const { return *store_; }
    [[nodiscard]] const std::filesystem::path& base() const { return base_; }

   private:
    std::filesystem::path base_;
    std::optional<ProfileStore> store_;
};

// Processes whose command line mentions `needle`.
inline std::vector<pid_t> processes_mentioning(const std::string& needle) {
    std::vector<pid_t> out;
    for (const auto& p : read_process_snapshot())
        if (join_command_line(p.args).find(needle) != std::string::npos && p.pid != ::getpid())
            out.push_back(p.pid);
    return out;
}

// The running processes of a browser's process group (it and its helpers).
inline std::vector<pid_t> group_members(pid_t pgid) { return process_group_members(pgid); }

// "<pid> listens on port <n>" for every listening TCP socket (IPv4 or IPv6)
// that a process of the group holds.
inline std::vector<std::string> listening_tcp_sockets_of_group(pid_t pgid) {
    std::vector<std::string> out;
    const auto sockets = read_tcp_sockets();
    for (pid_t pid : process_group_members(pgid))
        for (auto inode : socket_inodes_of(pid))
            for (const auto& s : sockets)
                if (s.inode == inode && s.state == kTcpListen)
                    out.push_back(std::to_string(pid) + " listens on port " + std::to_string(s.local_port));
    return out;
}

class Lines {
   public:
    Lines() {
        previous_ = set_diag_sink([this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        });
    }
    ~Lines() { set_diag_sink(previous_); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    [[nodiscard]] std::vector<std::string> all() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    [[nodiscard]] bool contains(std::string_view text) const {
        for (const auto& l : all())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Lines that start with `prefix`, in order.
    [[nodiscard]] std::vector<std::string> starting_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& l : all())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

   private:
    LineSink previous_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace korvessa::scanner::browser::it
