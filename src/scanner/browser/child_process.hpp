#pragma once
// A browser child process started in a process group of its own, so that
// ending it also ends its helper processes (zygotes, renderers, GPU).
//
// Every child spawned here is on one process-wide list until it is reaped,
// so that the program can end all of them when it stops
// (end_all_child_processes). Signals and reaping go through that list under
// its lock, so a process ended there is never signalled again by its owner
// (its pid may have been reused by then).
//
// Thread-safety: a ChildProcess belongs to one owner; its methods are not
// meant to be called from two threads at once. end_all_child_processes may
// run on any thread while owners use theirs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace korvessa::scanner::browser {

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;    // without argv[0]
    std::string argv0;                // empty: the program path
    std::filesystem::path stdio_log;  // stdout and stderr go here (created 0600, no links)
    // Set in the child's environment on top of ours ("NAME=value").
    std::vector<std::string> extra_env;
    // The child's ends of its DevTools pipe, which become its fds 3 (it
    // reads commands) and 4 (it writes answers); -1: none. The caller keeps
    // and closes them. No other descriptor of ours reaches the child.
    int child_reads = -1;
    int child_writes = -1;
};

// The outcome of waiting for a child.
struct ExitStatus {
    enum class Kind { exited, signalled, no_child } kind = Kind::no_child;
    int code = 0;                            // exit code or signal number
    [[nodiscard]] std::string text() const;  // "exit status: 0", "signal: 9", "no child process"
};

class ChildProcess {
   public:
    static Result<ChildProcess> spawn(const SpawnOptions& options);

    ChildProcess() = default;  // holds no process
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A process still running then is killed with its group and reaped.
    ~ChildProcess();

    [[nodiscard]] bool has_child() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Whether the main process has exited (not reaped yet).
    [[nodiscard]] bool has_exited() const;

    // Waits up to `limit` for the main process to exit. On exit the rest of
    // its process group is killed and the process reaped. Nothing on time-out.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

    // Kills the whole group and waits for the main process to end.
    Result<ExitStatus> kill_and_wait();

    // Both give a killed group's helpers a few seconds to leave before they
    // return.

    // Kills the group of every child not reaped yet and reaps them; the
    // groups are given up to `limit` in all to be gone (zombies aside).
    // Spawning fails from then on: the program is stopping. Returns the
    // number of groups killed.
    static std::size_t end_all(std::chrono::milliseconds limit);

   private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ExitStatus reap_after_exit();
    pid_t pid_ = -1;
};

}  // namespace korvessa::scanner::browser
