#include "scanner/browser/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace korvessa::scanner::browser {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

ExitStatus decode(int status) {
    if (WIFEXITED(status)) return {ExitStatus::Kind::exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {ExitStatus::Kind::signalled, WTERMSIG(status)};
    return {ExitStatus::Kind::exited, status};
}

// The children not reaped yet. A pid leaves the list (under the lock)
// before it is reaped, and is signalled only while on it.
struct Registry {
    std::mutex mu;
    std::set<pid_t> live;  // GUARDED_BY(mu)
    bool closed = false;   // GUARDED_BY(mu)
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: used up to _Exit
    return *r;
}

bool on_list(pid_t pid) {
    std::lock_guard lock(registry().mu);
    return registry().live.count(pid) > 0;
}

// Whether a process of group `pgid` is still running (a zombie is not).
bool group_running(pid_t pgid) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return ::kill(-pgid, 0) == 0;
    bool running = false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}

// The helpers of a killed browser are no children of ours: let them
// leave until `until`, so that its profile folder is free once we return.
void wait_group_gone(pid_t pgid, std::chrono::steady_clock::time_point until) {
    while (group_running(pgid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

constexpr std::chrono::seconds kHelpersGoneLimit{5};

// Owns the file actions and attributes of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string ExitStatus::text() const {
    switch (kind) {
        case Kind::exited:
            return fmt::format("exit status: {}", code);
        case Kind::signalled:
            return fmt::format("signal: {}", code);
        case Kind::no_child:
            break;
    }
    return "no child process";
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    int log_fd =
        ::open(options.stdio_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log_fd < 0)
        return Error(
            fmt::format("cannot open browser log {}: {}", options.stdio_log.string(), errno_text(errno)));

    // Copies of the pipe ends above 4, so that placing one at 3 or 4 can
    // never overwrite the other before it is placed itself.
    const bool with_pipe = options.child_reads >= 0 && options.child_writes >= 0;
    int pipe_fds[2] = {-1, -1};
    auto close_pipe_copies = [&] {
        for (int& fd : pipe_fds)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    };
    if (with_pipe) {
        pipe_fds[0] = ::fcntl(options.child_reads, F_DUPFD_CLOEXEC, 5);
        pipe_fds[1] = pipe_fds[0] < 0 ? -1 : ::fcntl(options.child_writes, F_DUPFD_CLOEXEC, 5);
        if (pipe_fds[0] < 0 || pipe_fds[1] < 0) {
            const int e = errno;
            close_pipe_copies();
            ::close(log_fd);
            return Error(fmt::format("cannot pass the DevTools pipe to {}: {}", options.program.string(),
                                     errno_text(e)));
        }
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, log_fd, 2);
    // dup2 clears close-on-exec on the copy it makes, and only on it.
    if (with_pipe) {
        posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[0], 3);
        posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 4);
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, with_pipe ? 5 : 3);

    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t all_default;
    sigfillset(&all_default);
    posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
    posix_spawnattr_setsigdefault(&setup.attr, &all_default);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = options.program.string();
    std::vector<std::string> argv_text;
    argv_text.push_back(options.argv0.empty() ? program : options.argv0);
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : options.extra_env) replaced = replaced || extra.starts_with(name);
        if (!replaced) env_text.emplace_back(entry);
    }
    env_text.insert(env_text.end(), options.extra_env.begin(), options.extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    {
        // Under the lock: a stop that has begun sees every child started before it.
        std::lock_guard lock(registry().mu);
        if (registry().closed) {
            ::close(log_fd);
            close_pipe_copies();
            return Error(fmt::format("not starting {}: the program is stopping", program));
        }
        rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
        if (rc == 0) registry().live.insert(pid);
    }
    ::close(log_fd);
    close_pipe_copies();
    if (rc != 0) return Error(fmt::format("failed to start {}: {}", program, errno_text(rc)));
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) (void)kill_and_wait();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) (void)kill_and_wait();
}

bool ChildProcess::has_exited() const {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
}

ExitStatus ChildProcess::reap_after_exit() {
    {
        std::lock_guard lock(registry().mu);
        if (registry().live.erase(pid_) == 0) {
            pid_ = -1;  // ended and reaped by end_all
            return ExitStatus{};
        }
        // The main process is a zombie, so its pid (and group id) cannot
        // have been reused: the group kill reaches only its own helpers.
        ::kill(-pid_, SIGKILL);
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    wait_group_gone(pid_, std::chrono::steady_clock::now() + kHelpersGoneLimit);
    pid_ = -1;
    return r < 0 ? ExitStatus{} : decode(status);
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::optional<ExitStatus>(ExitStatus{});
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            int e = errno;
            if (e == EINTR) continue;
            if (e == ECHILD && !on_list(pid_)) {
                pid_ = -1;  // ended and reaped by end_all
                return std::optional<ExitStatus>(ExitStatus{});
            }
            return Error(errno_text(e));
        }
        if (info.si_pid == pid_) return std::optional<ExitStatus>(reap_after_exit());
        if (std::chrono::steady_clock::now() >= until) return std::optional<ExitStatus>();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<ExitStatus> ChildProcess::kill_and_wait() {
    if (pid_ <= 0) return ExitStatus{};
    {
        std::lock_guard lock(registry().mu);
        if (registry().live.count(pid_) == 0) {
            pid_ = -1;  // ended and reaped by end_all
            return ExitStatus{};
        }
        if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
            int e = errno;
            return Error(errno_text(e));
        }
        registry().live.erase(pid_);
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        pid_ = -1;
        return Error(errno_text(e));
    }
    wait_group_gone(pid_, std::chrono::steady_clock::now() + kHelpersGoneLimit);
    pid_ = -1;
    return decode(status);
}

std::size_t ChildProcess::end_all(std::chrono::milliseconds limit) {
    // The lock is kept throughout: no owner signals or reaps meanwhile, and
    // no launch slips in.
    std::lock_guard lock(registry().mu);
    registry().closed = true;
    const std::set<pid_t> groups = std::exchange(registry().live, {});
    for (pid_t pid : groups)
        if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (pid_t pid : groups) {
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        wait_group_gone(pid, until);
    }
    return groups.size();
}

}  // namespace korvessa::scanner::browser
