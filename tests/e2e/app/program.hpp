#pragma once
// The program as a child process for the end-to-end tests: started with a
// private data and runtime folder, its standard output read line by line,
// its end awaited; and the processes whose command line names a folder.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scanner/browser/own_processes.hpp"

extern char** environ;

namespace korvessa::e2e {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
};

inline Child spawn_child(const std::vector<std::string>& args, const std::vector<std::string>& env, bool quiet = false) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        if (quiet) {
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDERR_FILENO);
        }
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Reads the child's output until a line starts with `prefix` (or the time is up).
inline std::optional<std::string> wait_for_line(int fd, std::string_view prefix, std::chrono::seconds limit,
                                                std::string& seen) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string buffer;
    while (std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 100'000};
        if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        seen.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
            std::string line = buffer.substr(0, nl);
            if (line.starts_with(prefix)) return line;
        }
    }
    return std::nullopt;
}

// Waits for the child's exit; its exit code, -1 for a signal, or nothing
// after `limit` (then it is killed).
inline std::optional<int> wait_child_exit(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end (killed after `limit`), returning its output and exit code.
inline std::pair<std::string, int> run_child(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                             std::chrono::seconds limit, bool quiet = false) {
    Child c = spawn_child(args, env, quiet);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(c.pid, SIGKILL);
            break;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(c.out, &set);
        timeval tv{0, 100'000};
        if (::select(c.out + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char chunk[8192];
        ssize_t n = ::read(c.out, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline fs::path program_path() {
    if (const char* p = std::getenv("KORVESSA_BIN"); p && *p) return p;
    // build/<preset>/tests/e2e_app_tests -> build/<preset>/korvessa
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvessa";
}

// This process's environment without a display, with `overrides` ("NAME=value") on top.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        auto name = v.substr(0, v.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.starts_with(std::string(name) + "=");
        if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

inline std::string read_whole_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Running processes (zombies have no command line) whose command line names `folder`.
inline std::size_t processes_naming(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& p : scanner::browser::read_process_snapshot())
        if (p.pid != ::getpid() && scanner::browser::join_command_line(p.args).find(folder) != std::string::npos) ++n;
    return n;
}

// Polls `check` until it holds or `limit` passes.
template <class F>
bool holds_within(F check, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

}  // namespace korvessa::e2e
