#pragma once
// One running program per user. The first launch holds a lock file and
// listens on a Unix socket in the user's runtime folder; a later launch finds
// the lock taken, sends its request over the socket and gets the first one's
// answer (the desktop host brings its window forward; browser mode answers
// with its address), then ends. A launch that finds the lock taken never
// runs, even when the holder does not answer.
//
// Both ends check that the peer runs as the same user.
#include "util/error.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace korvessa::platform {

// $XDG_RUNTIME_DIR when set (absolute), else a private folder
// /tmp/korvessa-<uid> (created 0700; refused when another user owns it or
// others may write to it).
Result<std::filesystem::path> runtime_dir();

class SingleInstance {
public:
    // What a later launch got back from the running one.
    struct HandedOver {
        std::string reply;
    };
    // The lock is held, but its holder did not take the request (hung, still
    // starting after `wait`, or not ours): this launch must not run.
    struct Unanswered {
        std::string reason;
    };
    using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Unanswered>;

    // Becomes the running instance, or hands `request` to the one that is
    // running and returns its reply (waiting up to `wait` for it to answer).
    // Fails only when no lock can be taken at all (the folder or the lock
    // file is unusable).
    static Result<Claim> claim(const std::filesystem::path& dir, std::string_view request,
                               std::chrono::milliseconds wait = std::chrono::seconds(30));

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Answers later launches on io: each request line gets handler's reply;
    // a launch that sends no full line within `answer_limit` is hung up on.
    // Launches that came before serve() wait in the socket's backlog. The
    // limit matches how long a launch waits for its answer: on a busy machine
    // this side may be slow to read a line that arrived long ago, and hanging
    // up then would leave the launch with no answer.
    void serve(boost::asio::io_context& io, std::function<std::string(std::string_view request)> handler,
               std::chrono::milliseconds answer_limit = std::chrono::seconds(30));

    // False when the lock is held but the socket could not be set up: later
    // launches then find the lock taken and end without an answer.
    [[nodiscard]] bool listening() const { return listen_fd_ >= 0 || server_ != nullptr; }
    // Why the socket could not be set up (empty while listening).
    [[nodiscard]] const std::string& listen_error() const { return listen_error_; }

    [[nodiscard]] const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::string listen_error)
        : lock_fd_(lock_fd),
          listen_fd_(listen_fd),
          socket_path_(std::move(socket_path)),
          listen_error_(std::move(listen_error)) {}

    struct Server;
    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    std::string listen_error_;
    std::shared_ptr<Server> server_;
};

}  // namespace korvessa::platform
