#include "mcp/server/transport.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/answer_gate.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "commands/mcp.hpp"
#include "db/settings.hpp"
#include "mcp/server/auth.hpp"
#include "mcp/server/server.hpp"
#include "platform/connection_slots.hpp"
#include "util/memory.hpp"
#include "util/spool.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

// A reply's body: the bytes of its spool (an answer written out in pieces,
// sent a slice at a time), then its text, or an opening, a kept text shared
// with other replies (sent from its one buffer, never copied) and a closing;
// with what the reply keeps until its sending has ended or failed (its
// places in the answer gates), given back when the reply is dropped.
struct ReplyBody {
    struct value_type {
        std::shared_ptr<util::Spool> spool;
        std::string text;
        std::shared_ptr<const std::string> shared;
        std::string tail;
        std::shared_ptr<void> hold;
        [[nodiscard]] std::size_t size() const {
            return (spool ? static_cast<std::size_t>(spool->size()) : 0) + text.size() +
                   (shared ? shared->size() : 0) + tail.size();
        }
    };

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer {
       public:
        using const_buffers_type = std::array<asio::const_buffer, 3>;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(beast::error_code& ec) { ec = {}; }

        // The serializer asks again only once it has written what it got, so
        // one slice serves the whole spool.
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (body_.spool && spooled_ < body_.spool->size()) {
                if (!slice_) slice_ = std::make_unique<char[]>(util::kSpoolPieceBytes);
                auto n =
                    body_.spool->read_at(spooled_, std::span<char>(slice_.get(), util::kSpoolPieceBytes));
                if (!n || *n == 0) {
                    ec = asio::error::make_error_code(asio::error::fault);
                    return boost::none;
                }
                spooled_ += *n;
                return std::pair<const_buffers_type, bool>{
                    const_buffers_type{asio::const_buffer(slice_.get(), *n), asio::const_buffer(),
                                       asio::const_buffer()},
                    true};
            }
            if (std::exchange(done_, true)) return boost::none;
            return std::pair<const_buffers_type, bool>{
                const_buffers_type{asio::buffer(body_.text),
                                   body_.shared ? asio::buffer(*body_.shared) : asio::const_buffer(),
                                   asio::buffer(body_.tail)},
                false};
        }

       private:
        const value_type& body_;
        std::unique_ptr<char[]> slice_;
        std::uint64_t spooled_ = 0;
        bool done_ = false;
    };
};

using Response = http::response<ReplyBody>;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// The most of a refused body from a client with the token that is read and
// dropped before its connection closes.
constexpr std::uint64_t kMaxDrainedBodyBytes = 64ull * 1024 * 1024;
constexpr std::string_view kJson = "application/json";
constexpr std::size_t kWriteSliceBytes = 256 * 1024;
// The send buffer a large reply's socket asks for (the kernel doubles it for
// its own use): a few slices, not the megabytes loopback grows to, so that
// what the reader has taken shows, and unread replies hold little kernel
// memory.
constexpr int kLargeReplySendBuffer = 128 * 1024;

// ---------------------------------------------------------------- sessions

// The live sessions, least recently used last. Those that never made a call
// past "initialize" give way first, the oldest first: a flood of bare
// sessions, or a script that opens one per task and never ends it, keeps no
// agent out. Past those, sessions end by idleness: at the limit a new one
// takes the place of the least recently used only when that one has been
// idle the idle limit; else the new one is refused, told when that will be.
class SessionStore {
   public:
    using Clock = std::chrono::steady_clock;
    SessionStore(std::size_t capacity, Clock::duration idle_limit, std::function<Clock::time_point()> now)
        : capacity_(capacity == 0 ? 1 : capacity), idle_limit_(idle_limit), now_(std::move(now)) {}

    struct Created {
        std::optional<std::string> id;  // none: refused at the limit
        Clock::duration retry_after{};  // when refused: until a session may give way
    };

    Created create(std::shared_ptr<McpSession> session) {
        std::string id = commands::generate_mcp_token();
        const auto now = now_();
        std::lock_guard lock(mu_);
        while (sessions_.size() >= capacity_) {
            if (!bare_.empty()) {
                remove(sessions_.find(bare_.front()));
                continue;
            }
            auto last = sessions_.find(order_.back());
            if (const auto idle = now - last->second.used; idle < idle_limit_)
                return Created{std::nullopt, idle_limit_ - idle};
            remove(last);
        }
        order_.push_front(id);
        bare_.push_back(id);
        sessions_.emplace(id, Entry{std::move(session), order_.begin(), std::prev(bare_.end()), now});
        return Created{std::move(id), {}};
    }

    // `call`: the message is a request (a notification or a response is not).
    std::shared_ptr<McpSession> find(const std::string& id, bool call) {
        const auto now = now_();
        std::lock_guard lock(mu_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.position);
        it->second.used = now;
        if (call && it->second.bare) bare_.erase(*std::exchange(it->second.bare, std::nullopt));
        return it->second.session;
    }

    bool erase(const std::string& id) {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return false;
        remove(it);
        return true;
    }

    std::size_t capacity() const { return capacity_; }

   private:
    struct Entry {
        std::shared_ptr<McpSession> session;
        std::list<std::string>::iterator position;
        std::optional<std::list<std::string>::iterator> bare;  // while it made no call
        Clock::time_point used;
    };
    using Sessions = std::unordered_map<std::string, Entry>;

    void remove(Sessions::iterator it) {  // REQUIRES: mu_ held
        order_.erase(it->second.position);
        if (it->second.bare) bare_.erase(*it->second.bare);
        sessions_.erase(it);
    }

    const std::size_t capacity_;
    const Clock::duration idle_limit_;
    const std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::list<std::string> order_;  // GUARDED_BY(mu_), most recently used first
    std::list<std::string> bare_;   // GUARDED_BY(mu_), sessions without a call, oldest first
    Sessions sessions_;             // GUARDED_BY(mu_)
};

// ---------------------------------------------------------------- responses

Response make_response(const Request& req, http::status status, std::string_view content_type,
                       std::string body) {
    Response res{status, req.version()};
    if (!content_type.empty()) res.set(http::field::content_type, content_type);
    res.keep_alive(req.keep_alive());
    res.body().text = std::move(body);
    res.prepare_payload();
    return res;
}

// The JSON-RPC reply of a request: a result that shares a kept text is sent
// from it, and the reply keeps what the result holds until it is sent.
Response rpc_reply(const Request& req, const json::Value& id, RpcOutcome outcome) {
    std::shared_ptr<void> hold;
    if (auto* r = std::get_if<RpcResult>(&outcome)) {
        hold = std::move(r->hold);
        if (r->is_response && (r->shared || r->spool)) {
            Response res = make_response(req, http::status::ok, kJson, std::move(r->json));
            res.body().spool = std::move(r->spool);
            res.body().shared = std::move(r->shared);
            res.body().tail = std::move(r->tail);
            res.body().hold = std::move(hold);
            res.prepare_payload();
            return res;
        }
    }
    Response res = make_response(req, http::status::ok, kJson, render_rpc_response(id, std::move(outcome)));
    res.body().hold = std::move(hold);
    return res;
}

Response plain(const Request& req, http::status status, std::string_view body) {
    return make_response(req, status, kPlainText, std::string(body));
}

Response empty(const Request& req, http::status status) { return make_response(req, status, {}, {}); }

// Whole seconds, rounded up and at least one: a client that waits what it is
// told finds the place free.
long long retry_after_seconds(std::chrono::steady_clock::duration wait) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return seconds < 1 ? 1 : seconds;
}

Response rpc_error_response(const Request& req, http::status status, int code, std::string message) {
    return make_response(req, status, kJson,
                         render_rpc_response(nullptr, RpcError{code, std::move(message), std::nullopt}));
}

std::optional<std::string_view> header(const Request& req, std::string_view name) {
    auto it = req.find(name);
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// A body over the limit, in the transport's JSON error form.
Response too_large(const Request& req, std::size_t limit) {
    return rpc_error_response(
        req, http::status::payload_too_large, -32000,
        "Payload Too Large: the request body is larger than " + std::to_string(limit) + " bytes");
}

std::string_view path_of(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    return target.substr(0, target.find('?'));
}

bool is_mcp_path(const Request& req) {
    const std::string_view path = path_of(req);
    return path == "/mcp" || path.starts_with("/mcp/");
}

// The host name of "name" or "name:port" (a decimal port from 1 to 65535);
// nothing when anything else follows the name, such as user info
// ("127.0.0.1:1@evil"), or the port is out of range.
std::optional<std::string_view> authority_host(std::string_view authority) {
    std::string_view name = authority;
    std::string_view rest;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        rest = authority.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return std::nullopt;
        unsigned port = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
    }
    return name;
}

// Host names compare without regard to case.
bool is_loopback_name(std::string_view name) {
    auto same = [name](std::string_view expected) {
        if (name.size() != expected.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != expected[i]) return false;
        }
        return true;
    };
    return same("localhost") || same("127.0.0.1") || same("[::1]");
}

bool is_loopback_authority(std::string_view authority) {
    auto name = authority_host(authority);
    return name && is_loopback_name(*name);
}

// ---------------------------------------------------------------- the service

class McpHttpService : public std::enable_shared_from_this<McpHttpService> {
   public:
    McpHttpService(app::AppState& state, McpServerOptions options)
        : state_(state),
          options_(options),
          sessions_(options.max_sessions, options.session_idle_limit,
                    options.now ? options.now
                                : std::function<std::chrono::steady_clock::time_point()>(
                                      std::chrono::steady_clock::now)),
          // A kept-alive agent shows the token with every request: the one
          // idle the longest gives way rather than lock a newcomer out.
          slots_(std::make_shared<platform::ConnectionSlots>(
              options.max_connections, platform::ConnectionSlots::Credentialed::idle_yields)) {}

    // A slot for a connection accepted onto its own strand, or none: the
    // caller closes it.
    std::unique_ptr<platform::ConnectionSlot> admit(const std::shared_ptr<beast::tcp_stream>& stream) {
        return slots_->admit(
            [weak = std::weak_ptr<beast::tcp_stream>(stream), strand = stream->get_executor()] {
                asio::post(strand, [weak] {
                    if (auto s = weak.lock()) s->close();
                });
            });
    }

    // Counts a request from its reading to the end of its answer's writing.
    class InFlight {
       public:
        explicit InFlight(std::atomic<unsigned>& count) : count_(&count) {
            count.fetch_add(1, std::memory_order_relaxed);
        }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        ~InFlight() { end(); }
        void end() {
            if (count_) std::exchange(count_, nullptr)->fetch_sub(1, std::memory_order_relaxed);
        }

       private:
        std::atomic<unsigned>* count_;
    };

    // While a request is handled nothing is read: a client that resets its
    // connection meanwhile, or whose socket fails, is seen here (the socket
    // turns readable with an error), and its call told. A client that only
    // ends its sending side (a half-close) still reads its answer, so the
    // end of its stream ends the watch and nothing else; bytes of a next
    // request end it too. Only a call that hands its work on is watched
    // (CallWatch::watch_connection): one answered at once costs nothing.
    static void watch_for_departure(const std::shared_ptr<beast::tcp_stream>& stream,
                                    const std::shared_ptr<CallWatch>& watch) {
        stream->socket().async_wait(
            tcp::socket::wait_read, [weak = std::weak_ptr(stream), watch](const beast::error_code& ec) {
                auto alive = weak.lock();
                if (!alive) return;
                auto& socket = alive->socket();
                if (ec) {
                    // Cancelled when the call ended first; closed when the slot was given away.
                    if (!socket.is_open()) watch->set_gone();
                    return;
                }
                char byte = 0;
                const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) watch->set_gone();
            });
    }

    // What the kernel still holds of a reply, unsent or not yet acknowledged
    // by the reader's side; none when it cannot say.
    static std::optional<std::uint64_t> kernel_holds(int fd) {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
        return static_cast<std::uint64_t>(queued);
    }

    // The reader's own progress on a reply, looked at every stall period: the
    // bytes its side has taken are those handed to the kernel less those the
    // kernel still holds. The reply is stalled when over the last
    // kJudgedPeriods its reader took less than kProgressBytes, or less than
    // all the kernel held for it at their start: an answer written slowly,
    // or sitting in our own buffers, is never its reader's fault. A reader's
    // side opens its window in steps, up to a sixteenth of its receive
    // buffer (about 384 KiB at Debian's largest, 6 MiB), which at the
    // documented rate come at least every six periods: a reader at that rate
    // shows progress in every ten, with room for a late step, and is never cut.
    static constexpr std::size_t kJudgedPeriods = 10;
    struct ReaderProgress {
        int fd = -1;
        std::uint64_t handed = 0;  // to the kernel so far
        std::size_t progress_bytes = kProgressBytes;
        struct Sample {
            std::uint64_t taken;
            std::uint64_t held;
        };
        std::deque<Sample> samples;  // the last kJudgedPeriods + 1, oldest first
        bool stalled = false;
        std::function<void()> on_progress;  // told each period the reader took some
        // True once the reply is stalled; samples the reader's side first.
        bool check() {
            const auto held = kernel_holds(fd);
            if (!held) return false;
            samples.push_back({handed - std::min(handed, *held), *held});
            if (samples.size() > kJudgedPeriods + 1) samples.pop_front();
            if (on_progress && samples.size() >= 2 && samples.back().taken > samples[samples.size() - 2].taken)
                on_progress();
            if (samples.size() == kJudgedPeriods + 1) {
                const Sample& start = samples.front();
                const std::uint64_t taken = samples.back().taken - start.taken;
                if (taken < std::min<std::uint64_t>(progress_bytes, start.held)) stalled = true;
            }
            return stalled;
        }
        [[nodiscard]] std::uint64_t taken() const { return samples.empty() ? 0 : samples.back().taken; }
    };

    // Checks the reader every `period` until the reply is written or cut:
    // a stalled one has its connection closed, which ends the write.
    static void watch_reader(const std::shared_ptr<beast::tcp_stream>& stream,
                             const std::shared_ptr<ReaderProgress>& progress,
                             const std::shared_ptr<asio::steady_timer>& timer,
                             std::chrono::steady_clock::duration period) {
        timer->expires_after(period);
        timer->async_wait(
            [weak = std::weak_ptr(stream), progress, timer, period](const beast::error_code& ec) {
                auto alive = weak.lock();
                if (ec || !alive || !alive->socket().is_open()) return;
                if (progress->check()) {
                    // Reset, not ended: an end would wait behind the bytes the
                    // reader does not take, and the kernel would keep them.
                    beast::error_code ignored;
                    alive->socket().set_option(asio::socket_base::linger(true, 0), ignored);
                    alive->socket().close(ignored);
                    return;
                }
                watch_reader(alive, progress, timer, period);
            });
    }

    // Runs on the connection's strand, as do its timers: a deadline can only
    // close the socket between the coroutine's steps, never under one.
    asio::awaitable<void> serve_connection(std::shared_ptr<beast::tcp_stream> stream,
                                           std::unique_ptr<platform::ConnectionSlot> slot) {
        beast::error_code option_ec;
        stream->socket().set_option(tcp::no_delay(true), option_ec);  // replies are single small writes
        beast::flat_buffer buffer;
        auto deadline = [&] {
            return slot->authenticated() ? options_.idle_timeout : options_.unauthenticated_timeout;
        };
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kMaxHeaderBytes);
            parser.body_limit(options_.max_body_bytes);
            stream->expires_after(deadline());
            auto [ec, n] = co_await http::async_read_header(*stream, buffer, parser, use_tuple);
            (void)n;
            // What the head declares, also when it declares past the limit.
            std::optional<std::uint64_t> declared_body;
            {
                const auto field = parser.get()[http::field::content_length];
                std::uint64_t length = 0;
                const auto [end, bad] = std::from_chars(field.data(), field.data() + field.size(), length);
                if (!field.empty() && bad == std::errc() && end == field.data() + field.size()) declared_body = length;
            }
            // Answered from the head alone; the body stays unread, so the
            // connection closes after the answer.
            std::optional<Response> refused;
            std::size_t limit = options_.max_body_bytes;
            bool token_shown = false;  // the token was read and matched at the head
            if (ec == http::error::body_limit) {
                // Too large by its head alone: a client with the token is
                // still let send it before the connection closes (below).
                token_shown = is_mcp_path(parser.get()) &&
                              !check_bearer(stored_token(), header(parser.get(), "Authorization"));
                refused = too_large(parser.release(), limit);
            } else if (ec == http::error::header_limit) {
                refused =
                    plain(Request{http::verb::unknown, "", 11}, http::status::request_header_fields_too_large,
                          "Request Header Fields Too Large");
            } else if (!ec) {
                auto admission = admit_body(parser);
                limit = admission.limit;
                refused = std::move(admission.refusal);
                token_shown = admission.token_shown;
            }
            if (!ec && !refused && !parser.is_done()) {
                auto [body_ec, body_n] = co_await http::async_read(*stream, buffer, parser, use_tuple);
                (void)body_n;
                ec = body_ec;
                if (ec == http::error::body_limit) refused = too_large(parser.release(), limit);
            }
            if (refused) {
                refused->keep_alive(false);
                stream->expires_after(deadline());
                auto [wec, wn] = co_await http::async_write(*stream, *refused, use_tuple);
                (void)wn;
                // What came in after the head goes now: a flood of refused
                // bodies holds no more than a little per connection.
                buffer.clear();
                buffer.shrink_to_fit();
                if (!wec && !parser.is_done()) {
                    // A client with the token is let finish sending what it
                    // declared (up to a bound), so that it reads the refusal
                    // instead of meeting a reset mid-upload.
                    std::uint64_t drain =
                        2 * (token_shown ? options_.max_body_bytes : options_.max_unauthenticated_body_bytes);
                    if (token_shown && declared_body)
                        drain = std::max(drain, std::min<std::uint64_t>(*declared_body, kMaxDrainedBodyBytes));
                    co_await linger(*stream, static_cast<std::size_t>(drain));
                }
                break;
            }
            if (ec) break;
            // A tool may run for minutes (get_scan waits up to 120 s): no
            // deadline runs while the request is handled.
            stream->expires_never();
            slot->set_phase(platform::ConnectionSlot::Phase::working);
            InFlight in_flight(state_.mcp_requests_in_flight);
            auto watch = std::make_shared<CallWatch>();
            watch->wait_deadline = options_.gate_wait;
            watch->on_wait = [held = slot.get()](bool waiting) {
                held->set_phase(waiting ? platform::ConnectionSlot::Phase::waiting
                                        : platform::ConnectionSlot::Phase::working);
            };
            bool watched = false;  // on this strand only, as is the call until it hands off
            watch->arm = [&watched, stream, watch = std::weak_ptr<CallWatch>(watch)] {
                if (auto w = watch.lock(); w && !std::exchange(watched, true)) watch_for_departure(stream, w);
            };
            bool authenticated = false;
            Response res = co_await handle(parser.release(), token_shown, authenticated, watch);
            watch->arm = nullptr;
            beast::error_code ignored;
            if (watched) stream->socket().cancel(ignored);  // the departure watch
            if (authenticated) slot->authenticate();
            const bool keep = res.keep_alive();
            // A large answer goes out in slices, each its own turn on these
            // threads, so that the small answers of other sessions go out
            // between them rather than after the whole; a spooled one is read
            // back a slice at a time. Its socket buffers only a little, so the
            // kernel holds little of it and the reader's own progress shows:
            // a reader that takes too little of it gives its bytes back.
            slot->set_phase(platform::ConnectionSlot::Phase::sending);
            http::response_serializer<ReplyBody> serializer(res);
            serializer.limit(kWriteSliceBytes);
            beast::error_code wec;
            const std::size_t reply_bytes = res.body().size();
            const bool large_reply = reply_bytes >= app::kSmallAnswerBytes;
            auto progress = std::make_shared<ReaderProgress>();
            std::shared_ptr<asio::steady_timer> reader_timer;
            if (large_reply) {
                beast::error_code option;
                stream->socket().set_option(asio::socket_base::send_buffer_size(kLargeReplySendBuffer),
                                            option);
                stream->socket().non_blocking(true, option);
                progress->fd = stream->socket().native_handle();
                progress->progress_bytes = options_.progress_bytes;
                progress->on_progress = [held = slot.get()] { held->progressed(); };
                reader_timer = std::make_shared<asio::steady_timer>(stream->get_executor());
                stream->expires_never();
                watch_reader(stream, progress, reader_timer, options_.stall_timeout);
            } else {
                stream->expires_after(options_.stall_timeout);
            }
            std::size_t taken = 0;
            while (!wec && !serializer.is_done()) {
                if (large_reply) {
                    // Written here, in the step that counts it, so that the
                    // reader's progress is never judged on a count behind
                    // what the kernel holds; each slice is its own turn.
                    beast::error_code ec_some;
                    progress->handed += http::write_some(stream->socket(), serializer, ec_some);
                    if (ec_some == asio::error::would_block || ec_some == asio::error::try_again) {
                        auto [ec_wait] =
                            co_await stream->socket().async_wait(tcp::socket::wait_write, use_tuple);
                        wec = ec_wait;
                    } else if (!(wec = ec_some)) {
                        co_await asio::post(stream->get_executor(), asio::use_awaitable);
                    }
                    continue;
                }
                auto [ec_some, n] = co_await http::async_write_some(*stream, serializer, use_tuple);
                wec = ec_some;
                // A small reply sits in the kernel's buffers whole: only a
                // reader that takes nothing is cut, at the stall period.
                if ((taken += n) >= options_.progress_bytes) {
                    taken = 0;
                    stream->expires_after(options_.stall_timeout);
                    slot->progressed();
                }
            }
            if (reader_timer) {
                progress->on_progress = nullptr;  // the slot may not outlive this reply
                reader_timer->cancel();
                beast::error_code ignored_mode;
                if (stream->socket().is_open()) stream->socket().non_blocking(false, ignored_mode);
            }
            if (wec && (progress->stalled || wec == beast::error::timeout)) {
                const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(
                    (progress->stalled ? kJudgedPeriods : 1) * options_.stall_timeout);
                app::log_warn("[MCP] cut off a reply of " + std::to_string(reply_bytes) + " bytes after " +
                              std::to_string(progress->taken()) + ": its reader took less than " +
                              std::to_string(options_.progress_bytes) + " bytes in " +
                              std::to_string(period.count()) + " ms");
                if (watch->session) app::large_answers().mark_stalled(watch->session);
            }
            in_flight.end();
            slot->set_busy(false);
            // Sent or failed: the answer and its bytes go now, not at the
            // next request.
            const bool large = reply_bytes >= util::kLargeBufferBytes;
            res = {};
            if (large) util::large_buffer_freed();
            stream->expires_after(deadline());
            if (wec || !keep) break;
        }
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

   private:
    struct BodyAdmission {
        std::size_t limit;                // the most the body may hold
        std::optional<Response> refusal;  // the answer, without reading the body
        bool token_shown = false;         // the request presented the token
    };

    // After an answer given with the request still unread: the answer is
    // followed by our end of the stream, and what the client goes on sending
    // is read and dropped for a short while, so that closing does not reset
    // the connection before the client has read the answer.
    // At most `bytes` are dropped: a client without the token that goes on
    // sending is cut off after twice the little it may send.
    asio::awaitable<void> linger(beast::tcp_stream& stream, std::size_t bytes) const {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(options_.unauthenticated_timeout);
        std::vector<char> dropped(16 * 1024);
        for (std::size_t left = bytes; left > 0;) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(dropped), use_tuple);
            if (ec) break;
            left -= std::min(left, n);
        }
    }

    Result<std::optional<std::string>> stored_token() const {
        if (!state_.db) return Error("the database is not open");
        return db::get_mcp_token(*state_.db);
    }

    // Judged from the head: a body is read only for a request to "/mcp" that
    // presents the token (nothing without it can succeed), so the token is
    // read here for every request that brings one, and not again after it.
    // Any other is answered at once with its body unread: the bearer refusal
    // for "/mcp", else 413 past the small limit, else what the path answers
    // (none of the others reads a body). The connection then closes.
    BodyAdmission admit_body(http::request_parser<http::string_body>& parser) {
        const Request& req = parser.get();
        const std::size_t small = std::min(options_.max_unauthenticated_body_bytes, options_.max_body_bytes);
        const auto length = parser.content_length();
        if (parser.is_done()) return {small, std::nullopt};  // no body
        if (is_mcp_path(req)) {
            auto refusal = check_bearer(stored_token(), header(req, "Authorization"));
            if (!refusal) return {options_.max_body_bytes, std::nullopt, true};
            return {small, plain(req, static_cast<http::status>(refusal->status), refusal->body)};
        }
        if (length && *length > small) return {small, too_large(req, small)};
        return {small, path_of(req) == "/" ? banner(req) : empty(req, http::status::not_found)};
    }

    // `authenticated`: the request presented the token and passed the Host
    // and Origin checks.
    asio::awaitable<Response> handle(Request req, bool token_shown, bool& authenticated,
                                     std::shared_ptr<CallWatch> watch) {
        if (path_of(req) == "/") co_return banner(req);
        if (is_mcp_path(req))
            co_return co_await mcp_route(std::move(req), token_shown, authenticated, std::move(watch));
        co_return empty(req, http::status::not_found);
    }

    static Response banner(const Request& req) {
        if (req.method() == http::verb::get) return plain(req, http::status::ok, kBanner);
        if (req.method() == http::verb::head) {
            Response res = plain(req, http::status::ok, {});
            res.content_length(kBanner.size());
            return res;
        }
        return empty(req, http::status::method_not_allowed);
    }

    // `token_shown`: the bearer check passed at the request's head.
    asio::awaitable<Response> mcp_route(Request req, bool token_shown, bool& authenticated,
                                        std::shared_ptr<CallWatch> watch) {
        // The bearer check comes first: the token is read once for every request.
        if (!token_shown)
            if (auto refusal = check_bearer(stored_token(), header(req, "Authorization")))
                co_return plain(req, static_cast<http::status>(refusal->status), refusal->body);

        // Exactly one Host; at most one Origin: with two, which one a proxy or
        // a check reads is anyone's guess.
        auto host = header(req, "Host");
        if (req.count(http::field::host) != 1 || !is_allowed_host(*host))
            co_return plain(req, http::status::forbidden, kHostRefusal);
        if (auto origin = header(req, "Origin");
            origin && (req.count(http::field::origin) != 1 || !is_loopback_origin(*origin)))
            co_return plain(req, http::status::forbidden, kOriginRefusal);
        authenticated = true;

        switch (req.method()) {
            case http::verb::post:
                co_return co_await post(std::move(req), std::move(watch));
            case http::verb::delete_:
                co_return end_session(req);
            default: {
                // No event stream is offered, so GET has nothing to serve either.
                Response res = plain(req, http::status::method_not_allowed, "Method Not Allowed");
                res.set(http::field::allow, "POST, DELETE");
                co_return res;
            }
        }
    }

    Response end_session(const Request& req) {
        auto id = header(req, kSessionHeader);
        if (!id)
            return rpc_error_response(req, http::status::bad_request, -32000,
                                      "Bad Request: Mcp-Session-Id header is required");
        if (!sessions_.erase(std::string(*id)))
            return rpc_error_response(req, http::status::not_found, -32001, "Session not found");
        return empty(req, http::status::ok);
    }

    asio::awaitable<Response> post(Request req, std::shared_ptr<CallWatch> watch) {
        if (auto version = header(req, kVersionHeader)) {
            bool known = false;
            for (auto v : kSupportedProtocolVersions) known = known || v == *version;
            if (!known)
                co_return rpc_error_response(
                    req, http::status::bad_request, -32000,
                    "Bad Request: Unsupported protocol version: " + std::string(*version));
        }
        RpcEnvelope envelope = read_rpc_envelope(req.body());
        if (envelope.kind == RpcEnvelope::Kind::parse_error) {
            auto bound = json::body_bounds_refusal(req.body());  // a body past its bounds says which
            co_return rpc_error_response(req, http::status::bad_request, kParseError,
                                         bound ? "Parse error: " + *bound : std::string("Parse error"));
        }
        if (envelope.kind == RpcEnvelope::Kind::invalid_request)
            co_return rpc_error_response(req, http::status::bad_request, kInvalidRequest, "Invalid Request");
        const bool is_request = envelope.kind == RpcEnvelope::Kind::request;

        if (is_request && envelope.method == "initialize") {
            // A failure here is answered like any method's, and opens no session.
            std::optional<std::string> session_id;
            RpcOutcome outcome;
            try {
                auto session = std::make_shared<McpSession>(options_.new_session
                                                                ? options_.new_session(state_)
                                                                : std::make_shared<const McpServer>(state_));
                outcome = co_await handle_mcp_request(*session, std::move(envelope.method),
                                                      std::move(envelope.params));
                auto created = sessions_.create(std::move(session));
                if (!created.id) {
                    Response res = rpc_error_response(
                        req, http::status::service_unavailable, -32000,
                        "Too many sessions: " + std::to_string(sessions_.capacity()) +
                            " are open and each had a call lately; end one you no longer use (DELETE /mcp "
                            "with "
                            "its Mcp-Session-Id) or retry later");
                    res.set(http::field::retry_after,
                            std::to_string(retry_after_seconds(created.retry_after)));
                    co_return res;
                }
                session_id = std::move(created.id);
            } catch (const std::exception& e) {
                app::log_error(std::string("[MCP] initialize failed: ") + e.what());
                outcome = RpcError{kInternalError, "internal error", std::nullopt};
            }
            Response res = make_response(req, http::status::ok, kJson,
                                         render_rpc_response(envelope.id, std::move(outcome)));
            if (session_id) res.set(kSessionHeader, *session_id);
            co_return res;
        }

        auto id = header(req, kSessionHeader);
        if (!id)
            co_return rpc_error_response(req, http::status::bad_request, -32000,
                                         "Bad Request: Mcp-Session-Id header is required");
        auto session = sessions_.find(std::string(*id), is_request);
        if (!session) co_return rpc_error_response(req, http::status::not_found, -32001, "Session not found");

        // Notifications and responses need no answer.
        if (!is_request) co_return empty(req, http::status::accepted);

        watch->session = session->server().get();
        RpcOutcome outcome;
        try {
            outcome =
                co_await handle_mcp_request(*session, std::move(envelope.method), std::move(envelope.params),
                                            ToolCalls::run, &envelope.id, watch);
        } catch (const std::exception& e) {
            app::log_error(std::string("[MCP] request failed: ") + e.what());
            outcome = RpcError{kInternalError, "internal error", std::nullopt};
        }
        co_return rpc_reply(req, envelope.id, std::move(outcome));
    }

    app::AppState& state_;
    const McpServerOptions options_;
    SessionStore sessions_;
    std::shared_ptr<platform::ConnectionSlots> slots_;
};

// The status moves: starting -> listening (port, no error, running) or
// failed (not running, the error kept, port 0).
void mark_listening(app::McpStatus& status, std::uint16_t port) {
    status.set(app::McpStatusSnapshot{port, true, std::nullopt});
}

void record_mcp_failure(app::McpStatus& status, std::string message) {
    status.set(app::McpStatusSnapshot{0, false, std::move(message)});
}

// Binds and listens on 127.0.0.1:port.
beast::error_code open_listener(tcp::acceptor& acceptor, std::uint16_t port) {
    beast::error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    ec = {};
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

asio::awaitable<void> run_server_task(app::AppState& state) {
    auto result = co_await start_mcp_server(state);
    if (!result) app::log_error("[MCP] server exited with error: " + result.error().message);
}

}  // namespace

RpcEnvelope read_rpc_envelope(std::string_view body) {
    using Kind = RpcEnvelope::Kind;
    RpcEnvelope out;
    json::Value message = json::parse_body(body);
    if (message.is_discarded()) return out;
    out.kind = Kind::invalid_request;
    if (!message.is_object() || message.value("jsonrpc", json::Value()) != "2.0") return out;
    auto method_it = message.find("method");
    auto id_it = message.find("id");
    const bool has_method = method_it != message.end();
    const bool has_id = id_it != message.end();
    if ((has_method && !method_it->is_string()) ||
        (has_id && !id_it->is_string() && !id_it->is_number_integer()) ||
        (!has_method && (!has_id || (!message.contains("result") && !message.contains("error")))))
        return out;
    if (!has_method || !has_id) {
        out.kind = Kind::notification_or_response;
        return out;
    }
    out.kind = Kind::request;
    out.method = method_it->get<std::string>();
    out.id = std::move(*id_it);
    if (auto params = message.find("params"); params != message.end()) out.params = std::move(*params);
    return out;
}

std::vector<std::uint16_t> candidate_ports(std::uint16_t base) {
    std::vector<std::uint16_t> ports;
    for (std::uint32_t p = base; p <= 65535 && ports.size() < 10; ++p)
        ports.push_back(static_cast<std::uint16_t>(p));
    return ports;
}

bool is_allowed_host(std::string_view host) { return is_loopback_authority(host); }

bool is_loopback_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("http://"))
        rest = origin.substr(7);
    else if (origin.starts_with("https://"))
        rest = origin.substr(8);
    else
        return false;
    return is_loopback_authority(rest);
}

asio::awaitable<Result<void>> start_mcp_server(app::AppState& state, McpServerOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto status = state.mcp_status;
    const std::uint16_t base = options.base_port.value_or(commands::mcp_port());
    const auto ports = candidate_ports(base);

    tcp::acceptor acceptor(executor);
    beast::error_code last_in_use;
    std::optional<std::uint16_t> bound;
    for (std::uint16_t port : ports) {
        beast::error_code ec = open_listener(acceptor, port);
        if (!ec) {
            bound = port;
            break;
        }
        if (ec == asio::error::address_in_use) {
            app::log_warn("[MCP] port " + std::to_string(port) + " in use, trying next");
            last_in_use = ec;
            continue;
        }
        const std::string text = ec.message();
        record_mcp_failure(*status, text);
        app::log_error("[MCP] failed to bind 127.0.0.1:" + std::to_string(port) + ": " + text);
        co_return Error(text);
    }
    if (!bound) {
        const std::string message = "all MCP candidate ports (" + std::to_string(ports.front()) + ".." +
                                    std::to_string(ports.back()) + ") in use";
        record_mcp_failure(*status, message);
        app::log_error("[MCP] " + message);
        co_return Error(last_in_use.message());
    }
    const std::uint16_t port = *bound != 0 ? *bound : acceptor.local_endpoint().port();
    mark_listening(*status, port);
    app::log_info("[MCP] listening on http://127.0.0.1:" + std::to_string(port) + "/mcp");

    auto service = std::make_shared<McpHttpService>(state, options);
    asio::steady_timer pause(executor);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), use_tuple);
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
            const std::string text = ec.message();
            record_mcp_failure(*status, text);
            app::log_error("[MCP] server error: " + text);
            co_return Error(text);
        }
        if (ec) {
            // Out of descriptors or a connection reset before accept: wait a
            // moment and go on rather than spin or end the server for good.
            pause.expires_after(options.accept_pause);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        auto slot = service->admit(stream);
        if (!slot) {
            beast::error_code ignored;
            stream->socket().close(ignored);
            continue;
        }
        auto strand = stream->get_executor();
        asio::co_spawn(
            strand,
            [](std::shared_ptr<McpHttpService> s, std::shared_ptr<beast::tcp_stream> conn,
               std::unique_ptr<platform::ConnectionSlot> held) -> asio::awaitable<void> {
                co_await s->serve_connection(std::move(conn), std::move(held));
            }(service, std::move(stream), std::move(slot)),
            asio::detached);
    }
}

void start_mcp_server_task(app::AppState& state) {
    asio::co_spawn(state.executor, run_server_task(state), asio::detached);
}

}  // namespace korvessa::mcp
