#include "platform/bridge_server.hpp"

#include "json/node.hpp"
#include "platform/connection_slots.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <optional>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace korvessa::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// 32 random bytes become 44 base64 characters, the last one "=" padding, so the token has 43. The
// 48-byte buffer also holds the terminating NUL that EVP_EncodeBlock writes. "+" and "/" are
// swapped and the padding dropped so that the token can stand in a URL unescaped: query_param
// compares raw text and decodes nothing.
std::string new_bridge_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no randomness for the bridge token");
    std::array<unsigned char, 48> b64{};
    int n = EVP_EncodeBlock(b64.data(), bytes.data(), static_cast<int>(bytes.size()));
    std::string token(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
    for (char& c : token) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!token.empty() && token.back() == '=') token.pop_back();
    return token;
}

// CRYPTO_memcmp takes the same time wherever the first difference is, so the answer's timing does
// not tell how much of a guess was right. It needs equal lengths, hence the early return; only the
// length can show through that.
bool secret_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// The value of one query parameter of a request target, or nothing.
std::optional<std::string_view> query_param(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    // Without a "#" find returns npos and substr keeps the whole query.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        // The first pair of that name wins and its value is returned undecoded:
        // "/bridge?token=abc&x=1" gives "abc" for "token". A bare "token" without "=" counts as
        // present but empty, which differs from the nothing returned for a missing one.
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The plain members that lead a message, as the bridge script writes them:
// {"kind":"invoke","id":N,"cmd":"name",...}. Read from text that need not
// parse as a whole (a lone surrogate in the arguments, say, or only the
// head of a message too long to keep).
struct LeadingMembers {
    std::optional<std::string_view> kind;
    std::optional<json::Value> id;
    std::optional<std::string_view> cmd;
};

// Walks the members from the left and stops at the first one it cannot read simply, keeping what
// it has so far. In {"kind":"invoke","id":7,"cmd":"x","args":{... the "{" after "args" is neither
// a string nor a number, so the loop ends with all three members set. `kind` and `cmd` are views
// into `text` and must not outlive it.
LeadingMembers leading_members(std::string_view text) {
    LeadingMembers out;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    // Skips blanks even when the character does not match, but consumes the character only on a
    // match.
    auto eat = [&](char c) {
        skip_space();
        if (i >= text.size() || text[i] != c) return false;
        ++i;
        return true;
    };
    // A string without escapes, or nothing.
    auto plain_string = [&]() -> std::optional<std::string_view> {
        if (!eat('"')) return std::nullopt;
        // Whichever comes first decides: a backslash means an escape and gives nothing, and so
        // does a string cut off by the end of the head.
        auto end = text.find_first_of("\"\\", i);
        if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
        auto value = text.substr(i, end - i);
        i = end + 1;
        return value;
    };
    if (!eat('{')) return out;
    do {
        auto key = plain_string();
        if (!key || !eat(':')) break;
        skip_space();
        if (i < text.size() && text[i] == '"') {
            auto value = plain_string();
            if (!value) break;
            if (*key == "kind") out.kind = *value;
            // The id is copied into a JSON value, since it is echoed in the answer after the
            // message buffer may have been cleared.
            if (*key == "id") out.id = json::Value(std::string(*value));
            if (*key == "cmd") out.cmd = *value;
        } else {
            std::size_t start = i;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-')) ++i;
            if (i == start) break;
            if (*key == "id") {
                // The scan above accepts any run of digits and minus signs, so the parser decides
                // whether it is a number. The id stays unset when it is not an integer.
                auto parsed = json::parse_value(text.substr(start, i - start));
                if (parsed && parsed->is_number_integer()) out.id = *parsed;
            }
        }
    } while (eat(','));
    return out;
}

// The id of an invoke message that cannot be handled as a whole, or nothing
// when the text does not start like an invoke with an id.
std::optional<json::Value> id_of_unreadable_invoke(std::string_view text) {
    auto lead = leading_members(text);
    // An empty optional also compares unequal to "invoke", so a message without a readable kind
    // ends here too.
    if (lead.kind != "invoke" || !lead.id) return std::nullopt;
    return lead.id;
}

// The ids an error answer can be matched by. A missing id arrives here as JSON null and is not one
// of them.
bool readable_id(const json::Value& id) { return id.is_string() || id.is_number_integer(); }

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

// Puts the bridge script directly behind the opening head tag, ahead of the scripts that follow it
// in the page, or at the very start when there is no such tag. The search runs on a lowercased
// copy; lowercasing goes byte by byte, so offsets found there hold in the original.
std::string html_with_bridge(std::string html) {
    // The text between the tags must stay byte for byte what script_hash was computed from. One
    // added space or line break and the Content-Security-Policy would keep the browser from
    // running it.
    std::string tag = "<script>" + std::string(bridge_client_script()) + "</script>";
    auto lower = html;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto head = lower.find("<head");
    std::size_t at = 0;
    if (head != std::string::npos) {
        auto close = html.find('>', head);
        at = close == std::string::npos ? 0 : close + 1;
    }
    html.insert(at, tag);
    return html;
}

}  // namespace

// ------------------------------------------------------------------ sessions

namespace {

// The bytes that long messages hold, over every connection of the server.
class SharedMessageBudget {
public:
    explicit SharedMessageBudget(std::size_t capacity) : capacity_(capacity) {}
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    // False, taking nothing, when `bytes` more would pass the capacity.
    bool take(std::size_t bytes) {
        std::size_t held = held_.load(std::memory_order_relaxed);
        do {
            // Compared as a subtraction because held + bytes could overflow, while held never
            // passes the capacity. With a capacity of 100 and 70 held, 40 is refused since 30 are
            // left. When another thread changes the counter first, the exchange reloads `held` and
            // the test runs again.
            if (bytes > capacity_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        return true;
    }
    // Must return exactly what an earlier take got; more would wrap the unsigned counter. Giving 0
    // changes nothing, so callers need not test for it.
    void give(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    std::atomic<std::size_t> held_{0};
};

}  // namespace

// Held by shared_ptr because accept_loop, serve_http and the handler posted by stop each keep a
// reference and may outlive the BridgeServer. `io` and `backend` are plain references, so their
// owner has to keep them alive for as long as those coroutines run.
struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
    asio::io_context& io;
    BridgeBackend& backend;
    BridgeServerOptions options;
    tcp::acceptor acceptor;
    // 0 until start has bound the acceptor; set before the accept loop is spawned, so a connection
    // sees the final value.
    std::uint16_t port = 0;
    // Atomic because connections draw their numbers from different strands.
    std::atomic<std::uint64_t> next_client{1};
    std::string script_hash = sha256_source(bridge_client_script());
    std::shared_ptr<ConnectionSlots> slots;
    std::shared_ptr<SharedMessageBudget> large_messages;

    // Members are initialised in declaration order, so `options` is already filled when the slots
    // and the budget read their limits from it. Moving `options` below them in the struct would
    // break that.
    Impl(asio::io_context& io_, BridgeBackend& b, BridgeServerOptions o)
        : io(io_),
          backend(b),
          options(std::move(o)),
          acceptor(asio::make_strand(io_)),
          slots(std::make_shared<ConnectionSlots>(options.max_connections)),
          large_messages(std::make_shared<SharedMessageBudget>(options.max_large_messages_bytes)) {}

    // Exactly one Host, naming this server; whole-value comparisons leave
    // no room for user info.
    bool host_allowed(const http::request<http::string_body>& req) const {
        if (req.count(http::field::host) != 1) return false;
        auto host = req[http::field::host];
        auto p = std::to_string(port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }
    // No Origin, or exactly one naming this server's page.
    bool origin_absent_or_allowed(const http::request<http::string_body>& req) const {
        const auto count = req.count(http::field::origin);
        // Browsers send no Origin with an ordinary page load, so its absence is accepted here. The
        // WebSocket branch of serve_http is stricter and demands one.
        return count == 0 || (count == 1 && origin_allowed(req[http::field::origin]));
    }
    bool origin_allowed(std::string_view origin) const {
        auto p = std::to_string(port);
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve_http(std::shared_ptr<beast::tcp_stream> stream, std::unique_ptr<ConnectionSlot> slot);
    http::response<http::string_body> asset_response(const http::request<http::string_body>& req);
};

namespace {

// A short text answer that also ends the connection: keep_alive(false) makes serve_http leave its
// loop after writing it. prepare_payload derives Content-Length from the body and so has to come
// after the body is set.
http::response<http::string_body> plain(const http::request<http::string_body>& req, http::status status,
                                        std::string text) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
}

struct MessageLimits {
    std::size_t message;       // any command; longer ones draw on the shared budget
    std::size_t file_message;  // the file commands; also what a page's running commands may hold
};

// Why a message was read off without being kept.
enum class MessageRefusal { none, too_long, budget };

// One WebSocket connection: one reader, one writer, both on the strand.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    // wake_ and budget_ take their executor from ws_, which works because ws_ is the first member
    // declared. Both timers therefore complete on the connection's strand.
    WsSession(websocket::stream<beast::tcp_stream> ws, asio::any_io_executor io_executor, BridgeBackend& backend,
              std::uint64_t client, std::unique_ptr<ConnectionSlot> slot, MessageLimits limits,
              std::shared_ptr<SharedMessageBudget> large_messages)
        : ws_(std::move(ws)),
          io_executor_(std::move(io_executor)),
          wake_(ws_.get_executor()),
          budget_(ws_.get_executor()),
          backend_(backend),
          client_(client),
          slot_(std::move(slot)),
          limits_(limits),
          large_messages_(std::move(large_messages)) {}

    // Runs the connection from handshake to cleanup; serve_http awaits it, which keeps `req` alive
    // during the handshake. A failed handshake throws out of here before anything is subscribed or
    // spawned.
    asio::awaitable<void> run(const http::request<http::string_body>& req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Longer messages end the connection (close code 1009) before any of
        // them is read; shorter ones beyond their command's limit are read
        // off and refused.
        ws_.read_message_max(limits_.file_message);
        co_await ws_.async_accept(req, asio::use_awaitable);

        std::weak_ptr<WsSession> weak = shared_from_this();
        auto executor = ws_.get_executor();
        // The callback holds the session weakly, so a subscription does not keep a finished
        // session alive. It may run on another thread, so it only posts to the strand, where
        // listened_ and outbox_ belong, and copies name and payload because its references need
        // not outlast the call.
        unsubscribe_ = backend_.subscribe([weak, executor](const std::string& name, const std::string& payload) {
            auto self = weak.lock();
            if (!self) return;
            asio::post(executor, [self, name, payload] { self->deliver_event(name, payload); });
        });
        // The writer is a coroutine of its own, so answers and events go out while the reader
        // waits for the next message. It shares ownership of the session and ends once closed_ is
        // set.
        asio::co_spawn(executor, write_loop(shared_from_this()), asio::detached);

        beast::flat_buffer buffer;
        try {
            for (;;) {
                // The page's running commands hold their messages: past the
                // budget the next message waits in the socket.
                while (in_flight_ >= limits_.file_message) {
                    // The timer serves as a signal: it does not expire by itself, and run_invoke
                    // cancels it when a command ends. The error from the cancel is ignored and the
                    // loop tests in_flight_ again. The test comes before a read, so the sum may
                    // pass the limit by one message: with a limit of 100 and 99 in flight, another
                    // message of 100 is still taken.
                    budget_.expires_at(asio::steady_timer::time_point::max());
                    boost::system::error_code ec;
                    co_await budget_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
                buffer.clear();
                std::string refused_head;
                const MessageRefusal refusal = co_await read_message(buffer, refused_head);
                if (refusal != MessageRefusal::none) {
                    // Only an invoke whose id can be read from the head gets an answer; other
                    // refused messages are dropped silently.
                    if (auto id = id_of_unreadable_invoke(refused_head))
                        send(result_text(*id, Error(refusal_text(refusal, refused_head))));
                    continue;
                }
                // The command holds the message's share of the budget until it ends.
                const std::size_t reserved = std::exchange(reserved_, 0);
                bool handed_on = false;
                try {
                    handed_on = handle(
                        std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()), reserved);
                } catch (const std::exception&) {
                    // Not a message of ours; the connection goes on.
                }
                if (!handed_on) large_messages_->give(reserved);
                // A long message's buffer is not kept for the next one.
                if (buffer.capacity() > kKeptBufferBytes) {
                    buffer.clear();
                    buffer.shrink_to_fit();
                }
            }
        } catch (const std::exception&) {
            // The page went away.
        }
        // A read that failed in the middle of a long message leaves its share here; otherwise this
        // gives 0.
        large_messages_->give(std::exchange(reserved_, 0));
        // closed_ is set before the cancel so that the woken writer sees it, leaves its loop and
        // drops its reference to the session. Commands still running keep the session alive until
        // they end, and send then discards their answers.
        closed_ = true;
        wake_.cancel();
        if (unsubscribe_) unsubscribe_();
        backend_.client_closed(client_);
    }

private:
    // The most that one read may add to the buffer, so the size checks in read_message run at
    // least once per MiB.
    static constexpr std::size_t kReadChunk = 1u << 20;
    static constexpr std::size_t kHeadBytes = 256;  // enough for kind, id and cmd
    static constexpr std::size_t kKeptBufferBytes = 1u << 20;

    // A head whose command cannot be read gets the plain limit. That includes a message with its
    // arguments before `cmd`, since leading_members stops at the arguments.
    std::size_t limit_for(std::string_view head) const {
        auto lead = leading_members(head);
        return lead.cmd && is_bridge_file_command(*lead.cmd) ? limits_.file_message : limits_.message;
    }

    std::string refusal_text(MessageRefusal refusal, std::string_view head) const {
        if (refusal == MessageRefusal::budget)
            return "invalid invoke message: other large messages are being handled (at most " +
                   std::to_string(large_messages_->capacity()) +
                   " bytes of them at once); send it again once they are done";
        return "invalid invoke message: longer than the limit of " + std::to_string(limit_for(head)) + " bytes";
    }

    // Reads one whole message into `buffer`. Past the plain limit it takes
    // its command's limit from the shared budget while it is read, and its
    // own size once it is whole (held in reserved_).
    // One that outgrows its command's limit or the budget is read to its end
    // without being kept: `refused_head` then holds its first bytes.
    asio::awaitable<MessageRefusal> read_message(beast::flat_buffer& buffer, std::string& refused_head) {
        // With limits of 4 and 64 MB, a file command of 10 MB takes 64 from the budget as soon as
        // more than 4 have arrived, and gives back 54 at its end, keeping 10. A message within the
        // plain limit does not touch the budget.
        std::size_t limit = limits_.message;  // until the command is known
        bool known = false;
        MessageRefusal refusal = MessageRefusal::none;
        beast::flat_buffer drained;
        do {
            if (refusal != MessageRefusal::none) {
                drained.clear();
                co_await ws_.async_read_some(drained, kReadChunk, asio::use_awaitable);
                // In a do-while loop this goes to the condition, so draining stops as soon as the
                // message is done.
                continue;
            }
            co_await ws_.async_read_some(buffer, kReadChunk, asio::use_awaitable);
            const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
            // The limit is settled once, as soon as the head is complete, or at the end of a
            // message shorter than that.
            if (!known && (text.size() >= kHeadBytes || ws_.is_message_done())) {
                known = true;
                limit = limit_for(text.substr(0, kHeadBytes));
            }
            // Tested before the budget, so a message that is too long anyway does not reserve
            // anything. For other than file commands `limit` equals limits_.message, so they do
            // not reach the branch below.
            if (text.size() > limit) {
                refusal = MessageRefusal::too_long;
            } else if (text.size() > limits_.message && reserved_ == 0) {
                // The whole of what the message may grow to, taken at once:
                // taken bit by bit, messages read side by side could all
                // run out together and all be refused.
                if (large_messages_->take(limit))
                    reserved_ = limit;
                else
                    refusal = MessageRefusal::budget;
            }
            if (refusal != MessageRefusal::none) {
                // Copied first, because `text` points into the buffer that the next lines empty.
                refused_head = std::string(text.substr(0, kHeadBytes));
                buffer.clear();
                buffer.shrink_to_fit();
                // The drained rest is not kept, so its share goes back at once and not only at the
                // end of the message.
                large_messages_->give(std::exchange(reserved_, 0));
            }
        } while (!ws_.is_message_done());
        // Read whole: it holds only its own bytes from now on.
        if (refusal == MessageRefusal::none && reserved_ > buffer.size()) {
            large_messages_->give(reserved_ - buffer.size());
            reserved_ = buffer.size();
        }
        co_return refusal;
    }

    // A message the page got wrong never ends the connection: the answers
    // of its other commands are still on their way. True when a command
    // took the message, with `reserved` bytes of the shared budget to give
    // back when it ends.
    bool handle(std::string_view text, std::size_t reserved) {
        // `text` points into the reader's buffer, which is reused for the next message. What a
        // command needs is therefore parsed into values of its own, and only the size of the text
        // is passed on.
        auto parsed = json::parse_value(text);
        if (!parsed) {
            if (auto id = id_of_unreadable_invoke(text))
                send(result_text(*id, Error("invalid invoke message: " + parsed.error().message)));
            return false;
        }
        if (!parsed->is_object()) return false;
        json::Value& msg = *parsed;
        auto kind_member = msg.find("kind");
        if (kind_member == msg.end() || !kind_member->is_string()) return false;
        const auto& kind = kind_member->get_ref<const std::string&>();
        if (kind == "invoke") {
            // A missing id becomes null. Such an invoke still runs if its `cmd` is a string, and
            // its result carries "id":null; only the error for a bad `cmd` is held back, as
            // nothing could match it.
            json::Value id = msg.contains("id") ? msg["id"] : json::Value();
            if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
                if (readable_id(id)) send(result_text(id, Error("invalid invoke message: `cmd` must be a string")));
                return false;
            }
            // Moved, not copied: the arguments may be most of a long message.
            json::Value args = msg.contains("args") ? std::move(msg["args"]) : json::Value::object();
            // Counted here on the strand, before the command starts, so that the reader sees it
            // before its next read. run_invoke subtracts the same number.
            in_flight_ += text.size();
            // Commands of one page run side by side, off the connection's strand.
            asio::co_spawn(io_executor_,
                           run_invoke(shared_from_this(), std::move(id), msg["cmd"].get<std::string>(),
                                      std::move(args), text.size(), reserved),
                           asio::detached);
            // From here run_invoke has to give back `reserved`.
            return true;
        } else if (kind == "listen" || kind == "unlisten") {
            // Subscriptions are a set: listening twice to an event is the same as once, and one
            // unlisten ends it. These messages get no answer.
            if (!msg.contains("event") || !msg["event"].is_string()) return false;
            auto event = msg["event"].get<std::string>();
            if (kind == "listen")
                listened_.insert(event);
            else
                listened_.erase(event);
        } else if (kind == "window") {
            // A missing or non-boolean member counts as false.
            bool visible = msg.contains("visible") && msg["visible"].is_boolean() && msg["visible"].get<bool>();
            bool focused = msg.contains("focused") && msg["focused"].is_boolean() && msg["focused"].get<bool>();
            backend_.window_state(client_, visible, focused);
        }
        return false;
    }

    // Runs on the runtime's executor, so it must not touch strand-bound members directly. `self`
    // keeps the session alive until the answer is posted, even if the page has gone. An exception
    // derived from std::exception becomes a failed result, so the page still gets an answer.
    static asio::awaitable<void> run_invoke(std::shared_ptr<WsSession> self, json::Value id, std::string cmd,
                                            json::Value args, std::size_t message_bytes, std::size_t reserved) {
        Result<std::string> r = Error("command did not answer");
        try {
            r = co_await self->backend_.invoke(std::move(cmd), std::move(args));
        } catch (const std::exception& e) {
            r = Error(e.what());
        }
        // The shared budget is atomic and can be given back from any thread; in_flight_ and the
        // queue belong to the strand and wait for the post below. The answer's text is built
        // before the post, so long results do not occupy the strand.
        self->large_messages_->give(reserved);
        asio::post(self->ws_.get_executor(), [self, message_bytes, text = result_text(id, r)]() mutable {
            // Subtract first, then wake the reader: it tests in_flight_ again and would go back to
            // waiting on the old sum.
            self->in_flight_ -= message_bytes;
            self->budget_.cancel();
            self->send(std::move(text));
        });
    }

    // Builds {"kind":"result","id":7,"ok":true,"value":...} or the same with "ok":false and
    // "error". A successful value is inserted as it stands, so the backend has to return valid
    // JSON text, while the error message is plain text and is escaped here.
    static std::string result_text(const json::Value& id, const Result<std::string>& r) {
        std::string out = "{\"kind\":\"result\",\"id\":";
        json::append_value(out, id);
        if (r) {
            out += ",\"ok\":true,\"value\":";
            out += *r;
        } else {
            out += ",\"ok\":false,\"error\":";
            json::append_string(out, r.error().message);
        }
        out += "}";
        return out;
    }

    void deliver_event(const std::string& name, const std::string& payload) {
        // The backend's events all arrive here; those the page did not ask for are dropped before
        // any text is built.
        if (closed_ || !listened_.contains(name)) return;
        std::string out = "{\"kind\":\"event\",\"event\":";
        json::append_string(out, name);
        out += ",\"payload\":";
        // The payload is JSON text, inserted unescaped; an empty one is sent as null to keep the
        // message parseable.
        out += payload.empty() ? "null" : payload;
        out += "}";
        send(std::move(out));
    }

    // REQUIRES: on the strand.
    void send(std::string text) {
        if (closed_) return;
        if (outbox_.size() >= kMaxQueuedMessages) {
            // A page that stopped reading: drop it rather than grow without bound.
            closed_ = true;
            boost::system::error_code ec;
            // Closing the socket makes the pending read fail, which takes run out of its loop and
            // into its cleanup. There is no closing handshake, as the page is not reading.
            beast::get_lowest_layer(ws_).socket().close(ec);
            wake_.cancel();
            return;
        }
        outbox_.push_back(std::move(text));
        // Wakes the writer if it is waiting. If it is busy writing, the cancel does nothing and
        // the writer finds the new message when it looks at the queue again.
        wake_.cancel();
    }

    static constexpr std::size_t kMaxQueuedMessages = 10'000;

    // The stream allows one write at a time, so this loop alone writes messages, in the order they
    // were queued. Between the empty test and the wait nothing else runs on the strand, so a
    // wake-up cannot slip in between.
    static asio::awaitable<void> write_loop(std::shared_ptr<WsSession> self) {
        try {
            while (!self->closed_) {
                if (self->outbox_.empty()) {
                    self->wake_.expires_at(asio::steady_timer::time_point::max());
                    boost::system::error_code ec;
                    co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                    continue;
                }
                // Moved into the coroutine's frame because async_write only refers to the bytes,
                // and the queue may change while it runs.
                std::string text = std::move(self->outbox_.front());
                self->outbox_.pop_front();
                self->ws_.text(true);
                co_await self->ws_.async_write(asio::buffer(text), asio::use_awaitable);
            }
        } catch (const std::exception&) {
            self->closed_ = true;
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::any_io_executor io_executor_;  // the whole runtime, for command tasks
    asio::steady_timer wake_;
    asio::steady_timer budget_;  // wakes the reader when a command ends
    BridgeBackend& backend_;
    std::uint64_t client_;
    // Owned by the session, so the connection keeps its slot until the last reference to the
    // session is gone, including those of running commands.
    std::unique_ptr<ConnectionSlot> slot_;
    MessageLimits limits_;
    std::shared_ptr<SharedMessageBudget> large_messages_;
    std::size_t reserved_ = 0;   // on the strand: the shared budget taken by the message being read
    std::size_t in_flight_ = 0;  // on the strand: message bytes of the running commands
    std::function<void()> unsubscribe_;
    std::set<std::string> listened_;   // on the strand
    std::deque<std::string> outbox_;   // on the strand
    bool closed_ = false;              // on the strand
};

}  // namespace

// Accepts until the acceptor is closed, holding the Impl alive meanwhile. Each socket gets a new
// strand, which keeps one connection's handlers from running at the same time while different
// connections run in parallel.
asio::awaitable<void> BridgeServer::Impl::accept_loop() {
    auto self = shared_from_this();
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io),
                                                             asio::redirect_error(asio::use_awaitable, ec));
        // The normal end: stop closes the acceptor, which aborts a pending accept. If that happens
        // during the pause below, the next accept fails and is_open is already false.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors, say: the connection stays queued, so trying
            // again at once would only spin.
            pause.expires_after(options.accept_pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        // The callback closes the connection when its slot is wanted for another. It goes through
        // the stream's strand, so it can be called from any thread, and holds the stream weakly,
        // so an ended connection is simply skipped.
        auto slot = slots->admit([weak = std::weak_ptr<beast::tcp_stream>(stream), strand = stream->get_executor()] {
            asio::post(strand, [weak] {
                if (auto s = weak.lock()) s->close();
            });
        });
        if (!slot) {
            stream->close();
            continue;
        }
        // Taken before the call, because `stream` is moved away within the same expression.
        auto executor = stream->get_executor();
        asio::co_spawn(executor, self->serve_http(std::move(stream), std::move(slot)), asio::detached);
    }
}

http::response<http::string_body> BridgeServer::Impl::asset_response(const http::request<http::string_body>& req) {
    auto asset = load_asset(options.assets, req.target());
    if (!asset) return plain(req, http::status::not_found, asset.error().message);
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset->content_type);
    res.set("X-Content-Type-Options", "nosniff");
    if (asset->is_html()) {
        auto p = std::to_string(port);
        const std::string hashes[] = {script_hash};
        // The page may be opened under either name, so the policy allows the WebSocket address for
        // both. The hash lets the injected inline script run.
        const std::string connect[] = {"ws://127.0.0.1:" + p, "ws://localhost:" + p};
        res.set("Content-Security-Policy", content_security_policy(hashes, connect));
        // The browser has to ask again before reusing a stored page.
        res.set(http::field::cache_control, "no-cache");
        res.body() = html_with_bridge(std::move(asset->body));
    } else {
        res.body() = std::move(asset->body);
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

// Answers requests one after another until one asks for closing, fails or becomes a WebSocket.
// `buffer` lives across the rounds because a read may already hold the start of the next request;
// the parser is good for one message and is made anew.
asio::awaitable<void> BridgeServer::Impl::serve_http(std::shared_ptr<beast::tcp_stream> stream,
                                                     std::unique_ptr<ConnectionSlot> slot) {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kMaxBridgeHeaderBytes);
            parser.body_limit(64 * 1024);
            // Armed again for every request, so it limits both the idle wait and the time a
            // request takes to arrive.
            stream->expires_after(options.http_timeout);
            boost::system::error_code read_ec;
            co_await http::async_read(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, read_ec));
            if (read_ec == http::error::header_limit) {
                // The parser stopped before a full request existed, so a made-up GET with version
                // 11, meaning HTTP/1.1, supplies what plain needs.
                const http::request<http::string_body> head{http::verb::get, "/", 11};
                auto res = plain(head, http::status::request_header_fields_too_large,
                                 "Request Header Fields Too Large");
                co_await http::async_write(*stream, res, asio::use_awaitable);
                break;
            }
            if (read_ec) break;
            // Busy from the complete request until its answer is written, idle while waiting for
            // the next one.
            slot->set_busy(true);
            http::request<http::string_body> req = parser.release();

            http::response<http::string_body> res;
            // Comes first, so that neither an asset nor the token check is reached under a wrong
            // host name.
            if (!host_allowed(req)) {
                res = plain(req, http::status::forbidden, "Forbidden: unexpected Host");
            } else if (websocket::is_upgrade(req)) {
                auto token = query_param(req.target(), "token");
                if (path_of(req.target()) != "/bridge") {
                    res = plain(req, http::status::not_found, "Not found");
                } else if (req.count(http::field::origin) != 1 || !origin_allowed(req[http::field::origin])) {
                    res = plain(req, http::status::forbidden, "Forbidden: unexpected Origin");
                } else if (!token || !secret_equals(*token, options.token)) {
                    res = plain(req, http::status::forbidden, "Forbidden: missing or wrong token");
                } else {
                    // The page showed the token: its slot is kept for as long
                    // as the socket lives (the WebSocket's own timeouts apply).
                    slot->authenticate();
                    stream->expires_never();
                    auto session = std::make_shared<WsSession>(
                        websocket::stream<beast::tcp_stream>(std::move(*stream)), io.get_executor(), backend,
                        next_client++, std::move(slot),
                        MessageLimits{options.max_message_bytes, options.max_file_message_bytes}, large_messages);
                    co_await session->run(req);
                    // The stream has been moved into the session, so the normal end returns here
                    // and does not pass the shutdown below.
                    co_return;
                }
            } else if (!origin_absent_or_allowed(req)) {
                res = plain(req, http::status::forbidden, "Forbidden: unexpected Origin");
            } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
                res = plain(req, http::status::method_not_allowed, "Method not allowed");
                res.set(http::field::allow, "GET, HEAD");
            } else {
                res = asset_response(req);
                if (req.method() == http::verb::head) {
                    // HEAD gets the headers of the matching GET without its body. The size is
                    // taken before the body is cleared: a 1200-byte asset still answers with
                    // Content-Length: 1200.
                    auto length = res.body().size();
                    res.body().clear();
                    res.content_length(length);
                }
            }
            bool keep = res.keep_alive();
            stream->expires_after(options.http_timeout);
            co_await http::async_write(*stream, res, asio::use_awaitable);
            slot->set_busy(false);
            if (!keep) break;
        }
    } catch (const std::exception&) {
        // Closed, timed out or malformed: the connection ends.
    }
    boost::system::error_code ec;
    // Tells the client that nothing more follows. The error is ignored, since the connection may
    // already be gone.
    stream->socket().shutdown(tcp::socket::shutdown_send, ec);
}

// ------------------------------------------------------------------ server

BridgeServer::BridgeServer(asio::io_context& io, BridgeBackend& backend, BridgeServerOptions options)
    : impl_(std::make_shared<Impl>(io, backend, std::move(options))) {}

BridgeServer::~BridgeServer() { stop(); }

// Tries consecutive ports until one can be bound: port 8000 with 3 attempts tries 8000, 8001 and
// 8002. Port 0 lets the system choose and is tried once. On failure the message names the last
// port tried.
Result<std::uint16_t> BridgeServer::start() {
    if (impl_->options.token.empty()) return Error("the bridge needs a token");
    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    int attempts = impl_->options.port == 0 ? 1 : std::max(1, impl_->options.port_attempts);
    std::string last_error;
    for (int i = 0; i < attempts; ++i) {
        auto wanted = static_cast<std::uint16_t>(impl_->options.port == 0 ? 0 : impl_->options.port + i);
        boost::system::error_code ec;
        tcp::acceptor& a = impl_->acceptor;
        if (a.is_open()) a.close(ec);
        a.open(tcp::v4(), ec);
        // Each step runs only if the one before succeeded, so `ec` still holds the first failure
        // when the message is built.
        if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) a.bind(tcp::endpoint(loopback, wanted), ec);
        if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last_error = "cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " + ec.message();
            a.close(ec);
            continue;
        }
        // Asked from the socket, because with port 0 the number is known only after binding. It
        // has to be stored before accept_loop starts, since requests are checked against it.
        impl_->port = a.local_endpoint().port();
        port_ = impl_->port;
        asio::co_spawn(a.get_executor(), impl_->accept_loop(), asio::detached);
        return impl_->port;
    }
    return Error(last_error);
}

// Closes the acceptor on its own strand, where accept_loop uses it, and returns without waiting
// for that. The handler holds the Impl, so it may run after the BridgeServer is destroyed. Only
// accepting ends here; connections already open run on. A second call, as from the destructor,
// finds the acceptor closed and changes nothing.
void BridgeServer::stop() {
    auto impl = impl_;
    asio::post(impl->acceptor.get_executor(), [impl] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
    });
}

// Decides which commands may send messages up to the file limit. The names must match what the
// page sends exactly; a command not listed here is held to the plain limit.
bool is_bridge_file_command(std::string_view command) {
    return command == "save_scan_image" || command == "resolve_report_asset" || command == "save_project_csv" ||
           command == "save_log_export";
}

// The token stands behind "#", a part of the address that browsers do not send in requests. The
// port is known only after a successful start.
std::string BridgeServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/#token=" + impl_->options.token;
}

}  // namespace korvessa::platform
