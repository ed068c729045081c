/*
 * Lets one launch per runtime folder become the running instance and carries later launches'
 * requests to it. claim takes the file lock and then opens the socket; when the lock is taken it
 * uses ask_running to send one line and read one line back. The winner must call serve, which
 * hands the listening socket to a Server whose coroutines accept and answer on the caller's
 * io_context. The lock, not the socket, decides who runs, so the lock descriptor stays open for
 * the instance's whole life.
 */
#include "platform/single_instance.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace korvessa::platform {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

constexpr const char* kLockName = "korvessa.lock";
constexpr const char* kSocketName = "korvessa.sock";
// Bounds the request that answer() reads and the reply that ask_running() collects. The latter
// checks after adding up to 512 bytes, so its buffer can reach 4096 + 512 = 4608.
constexpr std::size_t kMaxLine = 4096;

std::string errno_text() { return std::strerror(errno); }

// Compares the kernel's record of the peer's user with our effective user. If the record cannot be
// read, the peer counts as another user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// A socket's address. A path longer than sun_path allows (a deep
// XDG_RUNTIME_DIR) is reached through an open handle on its folder,
// /proc/self/fd/N/<name>, so the socket still lives where the path says.
struct SocketAddress {
    sockaddr_un addr{};
    // The address may name this descriptor by number, so it must stay open until connect or bind
    // is done. A move leaves -1 behind, so it is closed once.
    int dir_fd = -1;
    SocketAddress() = default;
    SocketAddress(SocketAddress&& o) noexcept : addr(o.addr), dir_fd(std::exchange(o.dir_fd, -1)) {}
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    SocketAddress& operator=(SocketAddress&&) = delete;
    ~SocketAddress() {
        if (dir_fd >= 0) ::close(dir_fd);
    }
    [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

Result<SocketAddress> address_of(const std::filesystem::path& path) {
    SocketAddress a;
    a.addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // The test is >= because the terminating null needs a byte too: where sun_path holds 108
    // bytes, 107 is the longest path used directly. The short form is measured again, since a long
    // file name can still overflow it.
    if (p.size() >= sizeof(a.addr.sun_path)) {
        a.dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (a.dir_fd < 0) return Error("cannot open " + path.parent_path().string() + ": " + errno_text());
        p = "/proc/self/fd/" + std::to_string(a.dir_fd) + "/" + path.filename().string();
        if (p.size() >= sizeof(a.addr.sun_path)) return Error("socket path too long: " + path.string());
    }
    std::memcpy(a.addr.sun_path, p.c_str(), p.size() + 1);
    return a;
}

// Connects, sends the request and reads one reply line; nothing when the
// running instance is not listening yet.
Result<std::optional<std::string>> ask_running(const std::filesystem::path& sock, std::string_view request,
                                               std::chrono::milliseconds wait) {
    auto addr = address_of(sock);
    if (!addr) return addr.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error("cannot create a socket: " + errno_text());
    // A failed connect, whatever its cause, returns an empty optional, which claim() retries. The
    // errors below end the claim at once.
    if (::connect(fd, addr->get(), sizeof(addr->addr)) != 0) {
        ::close(fd);
        return std::optional<std::string>{};
    }
    // Checked before sending, so the request never reaches another user's program.
    if (!same_user(fd)) {
        ::close(fd);
        return Error("the program listening on " + sock.string() + " runs as another user");
    }
    std::string line(request);
    line += '\n';
    // MSG_NOSIGNAL turns a peer that has hung up into an error here instead of a SIGPIPE that
    // could end the process.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::string why = errno_text();
        ::close(fd);
        return Error("cannot reach the running Korvessa: " + why);
    }
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Worked out anew each round, so signals and replies in pieces do not extend the limit:
        // with a wait of 30000 ms and a piece after 10000, poll gets about 20000.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;  // a signal is not the peer's silence
        if (ready <= 0) break;
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        if (reply.find('\n') != std::string::npos || reply.size() > kMaxLine) break;
    }
    ::close(fd);
    auto nl = reply.find('\n');
    if (nl == std::string::npos) return Error("the running Korvessa did not answer");
    return std::optional<std::string>(reply.substr(0, nl));
}

// A fresh listening socket at path, readable and writable by this user only.
Result<int> listen_on(const std::filesystem::path& path) {
    // Call this only while holding the lock: the unlink below would otherwise take away a running
    // instance's socket file, and without it bind fails on a leftover file.
    auto addr = address_of(path);
    if (!addr) return addr.error();
    ::unlink(path.c_str());  // left by a run that ended without clean-up
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error("cannot create a socket: " + errno_text());
    // Masking 0177 leaves 0777 at 0600 from the moment bind creates the file. The mask belongs to
    // the whole process, so it is put back straight after.
    mode_t old = ::umask(0177);
    bool bound = ::bind(fd, addr->get(), sizeof(addr->addr)) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 16) != 0) {
        std::string why = errno_text();
        ::close(fd);
        return Error("cannot listen on " + path.string() + ": " + why);
    }
    return fd;
}

}  // namespace

Result<std::filesystem::path> runtime_dir() {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && std::filesystem::path(x).is_absolute())
        return std::filesystem::path(x);
    std::filesystem::path dir = "/tmp/korvessa-" + std::to_string(geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error("cannot create " + dir.string() + ": " + errno_text());
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this name fails the folder test. Mode
    // 0755 is refused because 0755 & 0077 is 0055; 0700 gives 0.
    if (::lstat(dir.c_str(), &st) != 0) return Error("cannot read " + dir.string() + ": " + errno_text());
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0)
        return Error(dir.string() + " is not a private folder of this user");
    return dir;
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::filesystem::path& dir, std::string_view request,
                                                    std::chrono::milliseconds wait) {
    const auto lock_path = dir / kLockName;
    const auto sock_path = dir / kSocketName;
    // O_CLOEXEC matters for the lock: flock belongs to the open file, and a started program
    // inheriting it could keep the lock after we end.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return Error("cannot open " + lock_path.string() + ": " + errno_text());

    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
        // From here on the lock stays ours, even when the socket cannot be
        // set up: a later launch must find it taken.
        auto listening = listen_on(sock_path);
        if (!listening)
            return Claim(std::unique_ptr<SingleInstance>(
                new SingleInstance(lock_fd, -1, sock_path, listening.error().message)));
        return Claim(std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, *listening, sock_path, {})));
    }
    // Saved because close may change errno.
    const int lock_errno = errno;
    ::close(lock_fd);
    if (lock_errno != EWOULDBLOCK)
        return Error("cannot lock " + lock_path.string() + ": " + std::strerror(lock_errno));

    // Another launch holds the lock; it may still be starting up.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // An error or a reply settles the claim. Only an empty result, meaning no connection, is
        // tried again, every 50 ms until the deadline.
        auto answer = ask_running(sock_path, request, wait);
        if (!answer) return Claim(Unanswered{answer.error().message});
        if (*answer) return Claim(HandedOver{std::move(**answer)});
        if (std::chrono::steady_clock::now() >= deadline)
            return Claim(Unanswered{"it does not listen on " + sock_path.string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct SingleInstance::Server : std::enable_shared_from_this<SingleInstance::Server> {
    asio::io_context& io;
    local::acceptor acceptor;
    std::function<std::string(std::string_view)> handler;
    std::chrono::milliseconds answer_limit;

    Server(asio::io_context& context, int fd, std::function<std::string(std::string_view)> h,
           std::chrono::milliseconds limit)
        : io(context), acceptor(asio::make_strand(context), local(), fd), handler(std::move(h)), answer_limit(limit) {}

    asio::awaitable<void> accept_loop() {
        // Keeps the Server alive while the loop is suspended, even after SingleInstance has
        // dropped its pointer.
        auto self = shared_from_this();
        for (;;) {
            boost::system::error_code ec;
            // Each connection on a strand of its own: its time limit and its
            // reads and writes never run at the same time.
            local::socket s = co_await acceptor.async_accept(asio::make_strand(io),
                                                             asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (ec) continue;
            if (!same_user(s.native_handle())) continue;
            auto conn = std::make_shared<local::socket>(std::move(s));
            asio::co_spawn(conn->get_executor(), answer(self, conn), asio::detached);
        }
    }

    static asio::awaitable<void> answer(std::shared_ptr<Server> self, std::shared_ptr<local::socket> s) {
        asio::steady_timer timer(s->get_executor());
        timer.expires_after(self->answer_limit);
        // The wait owns the socket too: it may complete after this frame is gone.
        timer.async_wait([s](boost::system::error_code ec) {
            if (!ec) {
                boost::system::error_code ignored;
                s->close(ignored);
            }
        });
        std::string buffer;
        boost::system::error_code ec;
        // A line that does not fit in kMaxLine, a closed connection or the expired timer sets ec,
        // and the launch gets no reply.
        co_await asio::async_read_until(*s, asio::dynamic_buffer(buffer, kMaxLine), '\n',
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            // The read may bring in bytes past the newline, so just the first line is passed on.
            // Connections have separate strands: if several threads run the io_context, the
            // handler can be called concurrently.
            std::string reply = self->handler(std::string_view(buffer).substr(0, buffer.find('\n'))) + "\n";
            co_await asio::async_write(*s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
        }
        // Cancelled after the write, so the time limit covers sending the reply too.
        timer.cancel();
    }
};

void SingleInstance::serve(asio::io_context& io, std::function<std::string(std::string_view)> handler,
                           std::chrono::milliseconds answer_limit) {
    // A second call, or one without a listening socket, does nothing.
    if (server_ || listen_fd_ < 0) return;
    server_ = std::make_shared<Server>(io, listen_fd_, std::move(handler), answer_limit);
    listen_fd_ = -1;  // the acceptor owns it now
    asio::co_spawn(server_->acceptor.get_executor(), server_->accept_loop(), asio::detached);
}

SingleInstance::~SingleInstance() {
    if (server_) {
        auto server = server_;
        // The acceptor is closed on its own strand, never alongside the accept loop; the pending
        // accept then aborts and the loop ends. The captured pointer keeps the Server alive until
        // this runs.
        asio::post(server->acceptor.get_executor(), [server] {
            boost::system::error_code ec;
            server->acceptor.close(ec);
        });
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    // Must come after the unlink. Were the lock released first, a new launch could bind its socket
    // at the same path and have it deleted by us.
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

}  // namespace korvessa::platform
