/*
 * Serves a loopback listener on which each accepted connection runs as one coroutine, from the
 * check of its far end to the last copied byte. All coroutines share a Core and run on its single
 * I/O thread, so the set of open sockets and the stopping flag need no lock. Blocking work
 * (reading /proc, resolving names) goes to a short-lived thread and its result is posted back.
 * Time limits and shutdown work by closing sockets, which makes the pending operation fail and the
 * coroutine return.
 */
#include "reports/audit/speed_proxy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <set>
#include <vector>

#include "scanner/browser/socket_owners.hpp"

namespace korvessa::reports {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Held by the SpeedProxy, by the I/O thread's function and by each running lookup thread, so a
// lookup that outlasts the proxy still has a context to post its result to.
struct SpeedProxy::Core : std::enable_shared_from_this<SpeedProxy::Core> {
    // Declared before the I/O context: coroutine frames that the context
    // destroys unregister their sockets here.
    std::set<tcp::socket*> open;  // I/O thread only
    SpeedProxyOptions options;
    FetchEnv env;
    bool stopping = false;  // I/O thread only
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
};

namespace {

using Core = SpeedProxy::Core;

// Errors arrive as the first element of a tuple instead of being thrown, so every co_await that
// uses this must look at its error code or drop it on purpose.
constexpr auto kTupled = asio::as_tuple(asio::use_awaitable);
// Beyond this many connections at once, new ones are closed unanswered.
constexpr std::size_t kMaxLinks = 256;

// SOCKS5 (RFC 1928) reply codes.
constexpr std::uint8_t kReplySucceeded = 0x00;
constexpr std::uint8_t kReplyNotAllowed = 0x02;
constexpr std::uint8_t kReplyHostUnreachable = 0x04;
constexpr std::uint8_t kReplyCommandNotSupported = 0x07;
constexpr std::uint8_t kReplyAddressTypeNotSupported = 0x08;

// The browser is a child process: our sockets must not leak into it.
void close_on_exec(tcp::socket::native_handle_type fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The ranges are spelled out so that the locale has no say. Characters that carry meaning in a
// URL, such as ':', '/', '@', '[' and '%', are left out, because check_proxy_destination pastes
// the host into one.
bool plain_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

asio::ip::address asio_address(const util::IpAddress& ip) {
    // An IPv6 address takes the whole byte array; an IPv4 address sits in its first four bytes.
    if (ip.v6) return asio::ip::address_v6(ip.bytes);
    return asio::ip::address_v4(asio::ip::address_v4::bytes_type{ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]});
}

// Both ends of one proxied connection, registered with the core while alive.
struct Link {
    // The upstream socket is registered before it is opened, so shutdown finds it at whatever
    // stage the connection is. Closing a socket that is not open does nothing.
    Link(Core& c, tcp::socket s) : core(c), client(std::move(s)), upstream(c.io), timer(c.io) {
        core.open.insert(&client);
        core.open.insert(&upstream);
    }
    ~Link() {
        core.open.erase(&client);
        core.open.erase(&upstream);
    }
    // The core's set holds the addresses of the two member sockets, so a Link must stay where it
    // was built; a copy would also unregister sockets it never registered.
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Closes the upstream end (and the client's too unless `upstream_only`)
    // when `limit` passes before disarm(). The generation keeps an expiry
    // that is already queued from acting after disarm().
    void arm(std::chrono::milliseconds limit, bool upstream_only) {
        // For example, the first arm() sets the generation to 1 and its handler remembers 1;
        // disarm() makes it 2, so a late expiry compares 1 with 2 and returns.
        const auto armed = ++generation;
        timer.expires_after(limit);
        timer.async_wait([this, armed, upstream_only](error_code ec) {
            if (ec || armed != generation) return;
            error_code ignored;
            // Closing is the whole timeout mechanism: the pending read or connect completes with
            // an error and the waiting coroutine carries on from there.
            upstream.close(ignored);
            if (!upstream_only) client.close(ignored);
        });
    }
    void disarm() {
        ++generation;
        timer.cancel();
    }

    Core& core;
    tcp::socket client;
    tcp::socket upstream;
    asio::steady_timer timer;
    std::uint64_t generation = 0;
};

template <class Buffer>
asio::awaitable<bool> read_exact(tcp::socket& socket, Buffer buffer) {
    // Completes only when the buffer is full or an error comes, so a peer that closes halfway
    // through a field gives false. A zero-length buffer succeeds at once.
    auto [ec, n] = co_await asio::async_read(socket, buffer, kTupled);
    co_return !ec;
}

asio::awaitable<void> send_reply(tcp::socket& socket, std::uint8_t code) {
    // VER, REP, RSV, ATYP IPv4, BND.ADDR 0.0.0.0, BND.PORT 0
    std::array<std::uint8_t, 10> reply{0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    // A failed write is ignored: callers either finish right after the reply or go on to pump(),
    // which meets the broken connection itself.
    co_await asio::async_write(socket, asio::buffer(reply), kTupled);
}

// Runs `work` on a thread of its own (a name lookup may block for its whole
// limit) and resumes on the I/O thread. The thread keeps the core alive, so
// stopping the proxy never waits for a lookup.
template <class R>
asio::awaitable<R> off_io_thread(Core& core, std::function<R()> work) {
    // `work` must not throw, since nothing on the new thread catches. It must also own whatever it
    // uses, because the caller's coroutine may be destroyed while it still runs.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [keep = core.shared_from_this()](auto handler, std::function<R()> fn) {
            std::thread([keep, handler = std::move(handler), fn = std::move(fn)]() mutable {
                R result = fn();
                // Posting, rather than calling the handler here, is what brings the coroutine back
                // to the I/O thread. Once the context has been stopped the posted result is never
                // delivered.
                asio::post(keep->io, asio::append(std::move(handler), std::move(result)));
            }).detach();
        },
        asio::use_awaitable, std::move(work));
}

// Copies one direction only; serve() runs two of these per connection. The next read waits until
// the last block is fully written, so a slow receiver slows the sender and at most 16384 bytes are
// held per direction.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> buffer{};
    for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTupled);
        error_code ignored;
        if (ec) {
            if (ec == asio::error::eof) {
                // End of input closes only the sending side of the other socket, so a client that
                // has finished its request can still receive the rest of the answer.
                to.shutdown(tcp::socket::shutdown_send, ignored);
            } else {
                // Any other error closes both sockets, which also ends the pump running the
                // opposite way.
                from.close(ignored);
                to.close(ignored);
            }
            co_return;
        }
        auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTupled);
        if (write_ec) {
            from.close(ignored);
            to.close(ignored);
            co_return;
        }
    }
}

// The greeting and the CONNECT request: the destination's host and port.
asio::awaitable<std::optional<std::pair<std::string, std::uint16_t>>> read_request(Link& link) {
    // Sets no time limit of its own; serve() arms the link's timer around the call, and an expiry
    // shows up here as a failed read.
    std::array<std::uint8_t, 2> greeting{};
    if (!co_await read_exact(link.client, asio::buffer(greeting)) || greeting[0] != 0x05) co_return std::nullopt;
    // The count is one byte, so at most 255 methods follow. A count of 0 leaves the list empty and
    // is answered with 0xFF, no acceptable method.
    std::vector<std::uint8_t> methods(greeting[1]);
    if (!co_await read_exact(link.client, asio::buffer(methods))) co_return std::nullopt;
    const bool no_auth = std::find(methods.begin(), methods.end(), std::uint8_t{0x00}) != methods.end();
    std::array<std::uint8_t, 2> choice{0x05, static_cast<std::uint8_t>(no_auth ? 0x00 : 0xFF)};
    auto [ec, n] = co_await asio::async_write(link.client, asio::buffer(choice), kTupled);
    if (ec || !no_auth) co_return std::nullopt;

    std::array<std::uint8_t, 4> request{};
    if (!co_await read_exact(link.client, asio::buffer(request)) || request[0] != 0x05) co_return std::nullopt;
    if (request[1] != 0x01) {  // CONNECT only
        co_await send_reply(link.client, kReplyCommandNotSupported);
        co_return std::nullopt;
    }
    std::string host;
    util::IpAddress ip;
    switch (request[3]) {
        case 0x01:
            if (!co_await read_exact(link.client, asio::buffer(ip.bytes.data(), 4))) co_return std::nullopt;
            host = ip.to_string();
            break;
        case 0x04:
            ip.v6 = true;
            if (!co_await read_exact(link.client, asio::buffer(ip.bytes))) co_return std::nullopt;
            host = ip.to_string();
            break;
        case 0x03: {
            std::array<std::uint8_t, 1> length{};
            if (!co_await read_exact(link.client, asio::buffer(length))) co_return std::nullopt;
            // The length byte allows 0 to 255 characters. An empty name, or one over 253, is read
            // all the same and refused later by check_proxy_destination, so the client gets a
            // proper reply.
            host.resize(length[0]);
            if (!co_await read_exact(link.client, asio::buffer(host))) co_return std::nullopt;
            break;
        }
        default:
            co_await send_reply(link.client, kReplyAddressTypeNotSupported);
            co_return std::nullopt;
    }
    std::array<std::uint8_t, 2> port{};
    if (!co_await read_exact(link.client, asio::buffer(port))) co_return std::nullopt;
    // The port comes high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443.
    co_return std::make_pair(std::move(host), static_cast<std::uint16_t>(port[0] << 8 | port[1]));
}

// The far end of `client`: served when it is a socket of this account that
// the browser or one of its descendants holds. Reads /proc: blocking.
struct PeerCheck {
    // Starts as false, so every early return of check_peer turns the connection away.
    bool from_browser = false;
    ForeignPeer peer;
};

PeerCheck check_peer(const ProcessIdentity& browser, const tcp::endpoint& peer, const tcp::endpoint& local) {
    PeerCheck out;
    out.peer.port = peer.port();
    if (!peer.address().is_v4() || !local.address().is_v4()) return out;
    // The table is read while other connections come and go, which can hide
    // a row from one reading: look again before turning the peer away.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The client's own row is wanted, so its address goes first and the proxy's end second;
        // the proxy's row for the same connection has them the other way round.
        const auto found = scanner::browser::find_tcp_socket_v4(scanner::browser::read_tcp_sockets(),
                                                                peer.address().to_v4().to_bytes(), peer.port(),
                                                                local.address().to_v4().to_bytes(), local.port());
        if (!found) continue;
        out.peer.uid = found->uid;
        const auto holder = find_socket_peer(found->inode, browser);
        out.peer.pid = holder.pid;
        // Both must hold: the socket belongs to this process's effective user, and its holder is
        // the browser or descends from it. If no reading finds the row, only the port is reported.
        out.from_browser = found->uid == ::geteuid() && holder.from_ancestor;
        return out;
    }
    return out;
}

// The steps run in a fixed order: check the far end, read the request, judge the destination,
// connect, reply, copy. Each return drops the Link, which unregisters and closes both sockets.
asio::awaitable<void> serve(Core& core, tcp::socket socket) {
    auto link = std::make_shared<Link>(core, std::move(socket));
    // Before a byte is read: a process outside the browser learns nothing.
    error_code peer_ec;
    error_code local_ec;
    const auto peer = link->client.remote_endpoint(peer_ec);
    const auto local = link->client.local_endpoint(local_ec);
    if (peer_ec || local_ec) co_return;
    std::function<PeerCheck()> owned = [browser = core.options.browser, peer, local] {
        return check_peer(browser, peer, local);
    };
    const PeerCheck checked_peer = co_await off_io_thread(core, std::move(owned));
    // The proxy may have been told to stop during the wait, so the flag is read again after every
    // step that left this thread.
    if (core.stopping) co_return;
    if (!checked_peer.from_browser) {
        if (core.options.on_foreign_peer) core.options.on_foreign_peer(checked_peer.peer);
        co_return;
    }
    link->arm(core.options.handshake_limit, false);
    auto destination = co_await read_request(*link);
    link->disarm();
    if (!destination || core.stopping) co_return;
    auto [host, port] = std::move(*destination);

    // Host and port are copied into the task, because on_refused and the connect loop still need
    // them afterwards. The deadline is computed when the task starts on its thread.
    std::function<FetchResult<CheckedTarget>()> check = [env = core.env, host = host, port = port,
                                                         limit = core.options.lookup_limit] {
        return check_proxy_destination(env, host, port, std::chrono::steady_clock::now() + limit);
    };
    auto checked = co_await off_io_thread(core, std::move(check));
    if (core.stopping) co_return;
    if (!checked) {
        if (core.options.on_refused) core.options.on_refused(host, port, checked.error().text());
        co_await send_reply(link->client, kReplyNotAllowed);
        co_return;
    }

    // Only to the addresses that were judged: no second lookup.
    bool connected = false;
    for (const auto& ip : checked->addresses) {
        // Only the upstream end is closed on expiry, so the client can still be given the next
        // address or an error reply. The limit counts per address: three silent addresses at the
        // default 10 s take about 30 s.
        link->arm(core.options.connect_limit, true);
        auto [ec] = co_await link->upstream.async_connect(tcp::endpoint(asio_address(ip), port), kTupled);
        link->disarm();
        if (core.stopping || !link->client.is_open()) co_return;
        if (!ec) {
            connected = true;
            break;
        }
        error_code ignored;
        // async_connect opens a closed socket for the family of its endpoint, so closing here lets
        // an IPv6 address follow an IPv4 one.
        link->upstream.close(ignored);
    }
    if (!connected) {
        co_await send_reply(link->client, kReplyHostUnreachable);
        co_return;
    }
    close_on_exec(link->upstream.native_handle());
    // Must be sent in full before the pumps start, or upstream bytes could reach the client ahead
    // of the reply.
    co_await send_reply(link->client, kReplySucceeded);
    using namespace asio::experimental::awaitable_operators;
    // Waits for both directions, since one may end long before the other; the Link has to live
    // until then.
    co_await (pump(link->client, link->upstream) && pump(link->upstream, link->client));
}

asio::awaitable<void> accept_loop(Core& core) {
    for (;;) {
        auto [ec, socket] = co_await core.acceptor.async_accept(kTupled);
        if (core.stopping || !core.acceptor.is_open()) co_return;
        // The same error would probably return at once, so without the pause this loop would spin.
        if (ec) {  // out of descriptors and the like: pause, then go on
            asio::steady_timer pause(core.io, std::chrono::milliseconds(100));
            co_await pause.async_wait(kTupled);
            continue;
        }
        close_on_exec(socket.native_handle());
        // Every Link registers two sockets, so 256 connections are 512 entries. Connections whose
        // far end is still being checked count too.
        if (core.open.size() >= 2 * kMaxLinks) continue;  // the socket closes here
        asio::co_spawn(core.io, serve(core, std::move(socket)), asio::detached);
    }
}

}  // namespace

FetchResult<CheckedTarget> check_proxy_destination(const FetchEnv& env, std::string_view host, std::uint16_t port,
                                                   Deadline deadline) {
    // A plain name cannot contain a colon, so one marks the host as IPv6 and it must then parse as
    // an address.
    const bool ipv6 = host.find(':') != std::string_view::npos;
    const bool plain = !host.empty() && host.size() <= 253 &&
                       (ipv6 ? util::IpAddress::parse(host).has_value()
                             : std::all_of(host.begin(), host.end(), plain_name_char));
    if (!plain) {
        std::string shown(host.substr(0, 64));
        for (auto& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
        return FetchError::invalid_input(fmt::format("proxy destination \"{}\" is not a host name", shown));
    }
    if (port == 0) return FetchError::invalid_input("proxy destination port 0");
    const std::string url =
        ipv6 ? fmt::format("http://[{}]:{}/", host, port) : fmt::format("http://{}:{}/", host, port);
    return check_fetch_target(env, url, deadline);
}

Result<std::unique_ptr<SpeedProxy>> SpeedProxy::start(SpeedProxyOptions options) {
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    core->env.resolver = core->options.resolver ? core->options.resolver : util::make_system_resolver();
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    error_code ec;
    core->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so `ec` keeps the first failure for the
    // message.
    if (!ec) close_on_exec(core->acceptor.native_handle());
    if (!ec) core->acceptor.bind(endpoint, ec);
    if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("speed test proxy could not listen on 127.0.0.1: " + ec.message());

    std::unique_ptr<SpeedProxy> proxy(new SpeedProxy());
    proxy->port_ = core->acceptor.local_endpoint(ec).port();
    // Spawned before the thread starts, because run() returns at once on a context without work;
    // the pending accept then keeps it running.
    asio::co_spawn(core->io, accept_loop(*core), asio::detached);
    proxy->core_ = core;
    proxy->thread_ = std::thread([core] {
        try {
            core->io.run();
        } catch (...) {  // nothing of ours throws; the proxy just stops serving
        }
    });
    return proxy;
}

SpeedProxy::~SpeedProxy() {
    if (core_) {
        // Posted because the set, the flag and the acceptor belong to the I/O thread. A raw
        // pointer is enough, as core_ outlives the join below. No coroutine can resume during this
        // handler, so the set does not change while it is walked, and stop() comes last to let
        // run() return.
        asio::post(core_->io, [core = core_.get()] {
            core->stopping = true;
            error_code ignored;
            core->acceptor.close(ignored);
            for (auto* socket : core->open) socket->close(ignored);
            core->io.stop();
        });
    }
    if (thread_.joinable()) thread_.join();
}

std::string SpeedProxy::server() const { return fmt::format("socks5://127.0.0.1:{}", port_); }

}  // namespace korvessa::reports
