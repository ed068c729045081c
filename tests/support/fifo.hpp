#pragma once
// A FIFO where a file is expected, for readers that must never wait on one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace korvessa::testing {

inline void make_fifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Runs `call` on its own thread. When it is still waiting on `fifo` at the
// deadline, the test fails and a writer that opens and closes the FIFO lets
// the stuck open or read return, so the test ends instead of hanging.
template <class F>
auto call_unless_fifo_stalls(const std::filesystem::path& fifo, F call) {
    auto done = std::async(std::launch::async, std::move(call));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waited on the FIFO " << fifo;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    return done.get();
}

}  // namespace korvessa::testing
