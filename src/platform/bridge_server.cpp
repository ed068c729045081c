#include "platform/bridge_server.hpp"

#include "json/node.hpp"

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

namespace korvessa::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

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
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The id of an invoke message that does not parse as a whole (a lone
// surrogate in its arguments, say), read from the plain members that lead
// the object, as the bridge script writes them: {"kind":"invoke","id":N,...}.
// Nothing when the text does not start like an invoke with an id.
std::optional<json::Value> id_of_unreadable_invoke(std::string_view text) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    auto eat = [&](char c) {
        skip_space();
        if (i >= text.size() || text[i] != c) return false;
        ++i;
        return true;
    };
    // A string without escapes, or nothing.
    auto plain_string = [&]() -> std::optional<std::string_view> {
        if (!eat('"')) return std::nullopt;
        auto end = text.find_first_of("\"\\", i);
        if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
        auto out = text.substr(i, end - i);
        i = end + 1;
        return out;
    };
    std::optional<std::string_view> kind;
    std::optional<json::Value> id;
    if (!eat('{')) return std::nullopt;
    do {
        auto key = plain_string();
        if (!key || !eat(':')) break;
        skip_space();
        if (i < text.size() && text[i] == '"') {
            auto value = plain_string();
            if (!value) break;
            if (*key == "kind") kind = *value;
            if (*key == "id") id = json::Value(std::string(*value));
        } else {
            std::size_t start = i;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-')) ++i;
            if (i == start) break;
            if (*key == "id") {
                auto parsed = json::parse_value(text.substr(start, i - start));
                if (parsed && parsed->is_number_integer()) id = *parsed;
            }
        }
    } while (eat(','));
    if (kind != "invoke" || !id) return std::nullopt;
    return id;
}

bool readable_id(const json::Value& id) { return id.is_string() || id.is_number_integer(); }

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::string html_with_bridge(std::string html) {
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

struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
    asio::io_context& io;
    BridgeBackend& backend;
    BridgeServerOptions options;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::atomic<std::uint64_t> next_client{1};
    std::string script_hash = sha256_source(bridge_client_script());

    Impl(asio::io_context& io_, BridgeBackend& b, BridgeServerOptions o)
        : io(io_), backend(b), options(std::move(o)), acceptor(asio::make_strand(io_)) {}

    bool host_allowed(std::string_view host) const {
        auto p = std::to_string(port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }
    bool origin_allowed(std::string_view origin) const {
        auto p = std::to_string(port);
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve_http(tcp::socket socket);
    http::response<http::string_body> asset_response(const http::request<http::string_body>& req);
};

namespace {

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

// One WebSocket connection: one reader, one writer, both on the strand.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(websocket::stream<beast::tcp_stream> ws, asio::any_io_executor io_executor, BridgeBackend& backend,
              std::uint64_t client)
        : ws_(std::move(ws)),
          io_executor_(std::move(io_executor)),
          wake_(ws_.get_executor()),
          backend_(backend),
          client_(client) {}

    asio::awaitable<void> run(const http::request<http::string_body>& req, std::size_t max_message) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(max_message);
        co_await ws_.async_accept(req, asio::use_awaitable);

        std::weak_ptr<WsSession> weak = shared_from_this();
        auto executor = ws_.get_executor();
        unsubscribe_ = backend_.subscribe([weak, executor](const std::string& name, const std::string& payload) {
            auto self = weak.lock();
            if (!self) return;
            asio::post(executor, [self, name, payload] { self->deliver_event(name, payload); });
        });
        asio::co_spawn(executor, write_loop(shared_from_this()), asio::detached);

        beast::flat_buffer buffer;
        try {
            for (;;) {
                buffer.clear();
                co_await ws_.async_read(buffer, asio::use_awaitable);
                try {
                    handle(beast::buffers_to_string(buffer.data()));
                } catch (const std::exception&) {
                    // Not a message of ours; the connection goes on.
                }
            }
        } catch (const std::exception&) {
            // The page went away.
        }
        closed_ = true;
        wake_.cancel();
        if (unsubscribe_) unsubscribe_();
        backend_.client_closed(client_);
    }

private:
    // A message the page got wrong never ends the connection: the answers
    // of its other commands are still on their way.
    void handle(const std::string& text) {
        auto parsed = json::parse_value(text);
        if (!parsed) {
            if (auto id = id_of_unreadable_invoke(text))
                send(result_text(*id, Error("invalid invoke message: " + parsed.error().message)));
            return;
        }
        if (!parsed->is_object()) return;
        const json::Value& msg = *parsed;
        auto kind_member = msg.find("kind");
        if (kind_member == msg.end() || !kind_member->is_string()) return;
        const auto& kind = kind_member->get_ref<const std::string&>();
        if (kind == "invoke") {
            json::Value id = msg.contains("id") ? msg["id"] : json::Value();
            if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
                if (readable_id(id)) send(result_text(id, Error("invalid invoke message: `cmd` must be a string")));
                return;
            }
            json::Value args = msg.contains("args") ? msg["args"] : json::Value::object();
            // Commands of one page run side by side, off the connection's strand.
            asio::co_spawn(io_executor_,
                           run_invoke(shared_from_this(), std::move(id), msg["cmd"].get<std::string>(),
                                      std::move(args)),
                           asio::detached);
        } else if (kind == "listen" || kind == "unlisten") {
            if (!msg.contains("event") || !msg["event"].is_string()) return;
            auto event = msg["event"].get<std::string>();
            if (kind == "listen")
                listened_.insert(event);
            else
                listened_.erase(event);
        } else if (kind == "window") {
            bool visible = msg.contains("visible") && msg["visible"].is_boolean() && msg["visible"].get<bool>();
            bool focused = msg.contains("focused") && msg["focused"].is_boolean() && msg["focused"].get<bool>();
            backend_.window_state(client_, visible, focused);
        }
    }

    static asio::awaitable<void> run_invoke(std::shared_ptr<WsSession> self, json::Value id, std::string cmd,
                                            json::Value args) {
        Result<std::string> r = Error("command did not answer");
        try {
            r = co_await self->backend_.invoke(std::move(cmd), std::move(args));
        } catch (const std::exception& e) {
            r = Error(e.what());
        }
        asio::post(self->ws_.get_executor(), [self, text = result_text(id, r)]() mutable { self->send(std::move(text)); });
    }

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
        if (closed_ || !listened_.contains(name)) return;
        std::string out = "{\"kind\":\"event\",\"event\":";
        json::append_string(out, name);
        out += ",\"payload\":";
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
            beast::get_lowest_layer(ws_).socket().close(ec);
            wake_.cancel();
            return;
        }
        outbox_.push_back(std::move(text));
        wake_.cancel();
    }

    static constexpr std::size_t kMaxQueuedMessages = 10'000;

    static asio::awaitable<void> write_loop(std::shared_ptr<WsSession> self) {
        try {
            while (!self->closed_) {
                if (self->outbox_.empty()) {
                    self->wake_.expires_at(asio::steady_timer::time_point::max());
                    boost::system::error_code ec;
                    co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                    continue;
                }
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
    BridgeBackend& backend_;
    std::uint64_t client_;
    std::function<void()> unsubscribe_;
    std::set<std::string> listened_;   // on the strand
    std::deque<std::string> outbox_;   // on the strand
    bool closed_ = false;              // on the strand
};

}  // namespace

asio::awaitable<void> BridgeServer::Impl::accept_loop() {
    auto self = shared_from_this();
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io),
                                                             asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) continue;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, self->serve_http(std::move(socket)), asio::detached);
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
        const std::string connect[] = {"ws://127.0.0.1:" + p, "ws://localhost:" + p};
        res.set("Content-Security-Policy", content_security_policy(hashes, connect));
        res.set(http::field::cache_control, "no-cache");
        res.body() = html_with_bridge(std::move(asset->body));
    } else {
        res.body() = std::move(asset->body);
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

asio::awaitable<void> BridgeServer::Impl::serve_http(tcp::socket socket) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024);
            stream.expires_after(std::chrono::seconds(30));
            co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
            http::request<http::string_body> req = parser.release();

            http::response<http::string_body> res;
            auto origin = req[http::field::origin];
            if (!host_allowed(req[http::field::host])) {
                res = plain(req, http::status::forbidden, "Forbidden: unexpected Host");
            } else if (websocket::is_upgrade(req)) {
                auto token = query_param(req.target(), "token");
                if (path_of(req.target()) != "/bridge") {
                    res = plain(req, http::status::not_found, "Not found");
                } else if (!origin_allowed(origin)) {
                    res = plain(req, http::status::forbidden, "Forbidden: unexpected Origin");
                } else if (!token || !secret_equals(*token, options.token)) {
                    res = plain(req, http::status::forbidden, "Forbidden: missing or wrong token");
                } else {
                    stream.expires_never();
                    auto session = std::make_shared<WsSession>(websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                               io.get_executor(), backend, next_client++);
                    co_await session->run(req, options.max_message_bytes);
                    co_return;
                }
            } else if (!origin.empty() && !origin_allowed(origin)) {
                res = plain(req, http::status::forbidden, "Forbidden: unexpected Origin");
            } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
                res = plain(req, http::status::method_not_allowed, "Method not allowed");
                res.set(http::field::allow, "GET, HEAD");
            } else {
                res = asset_response(req);
                if (req.method() == http::verb::head) {
                    auto length = res.body().size();
                    res.body().clear();
                    res.content_length(length);
                }
            }
            bool keep = res.keep_alive();
            co_await http::async_write(stream, res, asio::use_awaitable);
            if (!keep) break;
        }
    } catch (const std::exception&) {
        // Closed, timed out or malformed: the connection ends.
    }
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// ------------------------------------------------------------------ server

BridgeServer::BridgeServer(asio::io_context& io, BridgeBackend& backend, BridgeServerOptions options)
    : impl_(std::make_shared<Impl>(io, backend, std::move(options))) {}

BridgeServer::~BridgeServer() { stop(); }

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
        if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) a.bind(tcp::endpoint(loopback, wanted), ec);
        if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last_error = "cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " + ec.message();
            a.close(ec);
            continue;
        }
        impl_->port = a.local_endpoint().port();
        port_ = impl_->port;
        asio::co_spawn(a.get_executor(), impl_->accept_loop(), asio::detached);
        return impl_->port;
    }
    return Error(last_error);
}

void BridgeServer::stop() {
    auto impl = impl_;
    asio::post(impl->acceptor.get_executor(), [impl] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
    });
}

std::string BridgeServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/#token=" + impl_->options.token;
}

}  // namespace korvessa::platform
