#include "scanner/browser/cdp_connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvessa::scanner::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

void throw_exception_from_error(const CdpError& e, const boost::source_location&) {
    throw std::runtime_error(e.message);
}

namespace {

constexpr Millis kWaitSlice{20};
constexpr std::size_t kMaxMessageBytes = std::size_t{512} * 1024 * 1024;

CdpError closed_error(const std::string& why) {
    return CdpError{CdpErrorKind::closed, why.empty() ? std::string("connection closed") : why};
}

CdpError interrupted_error() { return CdpError{CdpErrorKind::interrupted, "interrupted"}; }

std::string protocol_error_text(const json& err) {
    std::string message = err.contains("message") && err["message"].is_string()
                              ? err["message"].get<std::string>()
                              : std::string("unknown error");
    std::string text = message;
    if (err.contains("code") && err["code"].is_number_integer())
        text += fmt::format(" (code {})", err["code"].get<std::int64_t>());
    if (err.contains("data") && err["data"].is_string()) text += ": " + err["data"].get<std::string>();
    return text;
}

}  // namespace

struct Pending {
    std::string session_id;
    std::promise<CdpResult<json>> promise;
};

struct EventWatch::State {
    std::string method;
    std::string session_id;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<json> events;  // GUARDED_BY(mu)
    bool closed = false;      // GUARDED_BY(mu)
    std::string close_reason;
};

struct CdpConnection::Impl : std::enable_shared_from_this<CdpConnection::Impl> {
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer read_buffer;
    std::deque<std::string> outbox;  // only touched on the I/O thread
    bool writing = false;            // only touched on the I/O thread
    std::thread io_thread;
    std::mutex stop_mu;  // one stop() joins the thread at a time

    mutable std::mutex mu;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending;  // GUARDED_BY(mu)
    std::vector<std::shared_ptr<EventWatch::State>> watches;   // GUARDED_BY(mu)
    bool closed = false;                                       // GUARDED_BY(mu)
    std::string close_reason;                                  // GUARDED_BY(mu)
    std::int64_t next_id = 1;                                  // GUARDED_BY(mu)

    // Fails every waiter; later calls fail at once.
    void mark_closed(const std::string& why) {
        std::map<std::int64_t, std::shared_ptr<Pending>> failed;
        std::vector<std::shared_ptr<EventWatch::State>> watchers;
        {
            std::lock_guard lock(mu);
            if (closed) return;
            closed = true;
            close_reason = why;
            failed.swap(pending);
            watchers.swap(watches);
        }
        for (auto& [id, p] : failed) p->promise.set_value(closed_error(why));
        for (auto& w : watchers) {
            std::lock_guard lock(w->mu);
            w->closed = true;
            w->close_reason = why;
            w->cv.notify_all();
        }
    }

    void start_read() {
        ws.async_read(read_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->mark_closed(ec == websocket::error::closed ? "connection closed"
                                                                 : "connection closed: " + ec.message());
                return;
            }
            const auto data = self->read_buffer.cdata();
            const char* begin = static_cast<const char*>(data.data());
            self->dispatch(std::string_view(begin, data.size()));
            self->read_buffer.consume(self->read_buffer.size());
            self->start_read();
        });
    }

    void dispatch(std::string_view text) {
        json msg = json::parse(text.begin(), text.end(), nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) return;  // an unreadable item is dropped
        if (msg.contains("id") && msg["id"].is_number_integer()) {
            std::shared_ptr<Pending> p;
            {
                std::lock_guard lock(mu);
                auto it = pending.find(msg["id"].get<std::int64_t>());
                if (it == pending.end()) return;  // its caller gave up already
                p = it->second;
                pending.erase(it);
            }
            if (msg.contains("error")) {
                p->promise.set_value(CdpError{CdpErrorKind::protocol, protocol_error_text(msg["error"])});
            } else {
                json result = msg.contains("result") ? std::move(msg["result"]) : json::object();
                p->promise.set_value(json_result(std::move(result)));
            }
            return;
        }
        if (!msg.contains("method") || !msg["method"].is_string()) return;
        const std::string method = msg["method"].get<std::string>();
        const std::string session = msg.contains("sessionId") && msg["sessionId"].is_string()
                                        ? msg["sessionId"].get<std::string>()
                                        : "";
        json params = msg.contains("params") ? std::move(msg["params"]) : json::object();
        if (method == "Target.detachedFromTarget" && params.contains("sessionId") &&
            params["sessionId"].is_string())
            fail_session(params["sessionId"].get<std::string>(), "target closed");
        std::vector<std::shared_ptr<EventWatch::State>> targets;
        {
            std::lock_guard lock(mu);
            for (auto& w : watches)
                if (w->method == method && w->session_id == session) targets.push_back(w);
        }
        for (auto& w : targets) {
            std::lock_guard lock(w->mu);
            w->events.push_back(params);
            w->cv.notify_all();
        }
    }

    // A page session that went away answers nothing more: fail its calls now.
    void fail_session(const std::string& session, const std::string& why) {
        std::vector<std::shared_ptr<Pending>> failed;
        {
            std::lock_guard lock(mu);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second->session_id == session) {
                    failed.push_back(it->second);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& p : failed) p->promise.set_value(closed_error(why));
    }

    void enqueue_write(std::string text) {
        outbox.push_back(std::move(text));
        if (!writing) write_next();
    }

    void write_next() {
        if (outbox.empty()) {
            writing = false;
            return;
        }
        writing = true;
        ws.async_write(asio::buffer(outbox.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->outbox.pop_front();
                           if (ec) {
                               self->mark_closed("connection closed: " + ec.message());
                               self->outbox.clear();
                               self->writing = false;
                               return;
                           }
                           self->write_next();
                       });
    }

    void unregister(const std::shared_ptr<EventWatch::State>& state) {
        std::lock_guard lock(mu);
        watches.erase(std::remove(watches.begin(), watches.end(), state), watches.end());
    }
};

CdpResult<std::shared_ptr<CdpConnection>> CdpConnection::connect(const std::string& host, std::uint16_t port,
                                                                 const std::string& path, Millis timeout,
                                                                 Millis command_timeout) {
    auto impl = std::make_shared<Impl>();
    beast::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec)
        return CdpError{CdpErrorKind::transport,
                        fmt::format("invalid DevTools host {}: {}", host, ec.message())};
    const asio::ip::tcp::endpoint endpoint(address, port);

    std::promise<CdpResult<void>> ready;
    auto ready_future = ready.get_future();
    auto& ws = impl->ws;
    ws.read_message_max(kMaxMessageBytes);
    ws.text(true);
    beast::get_lowest_layer(ws).expires_after(timeout);
    beast::get_lowest_layer(ws).async_connect(
        endpoint, [impl, host, port, path, timeout, &ready](beast::error_code cec) {
            if (cec) {
                ready.set_value(
                    CdpError{CdpErrorKind::transport, "DevTools connection failed: " + cec.message()});
                return;
            }
            beast::get_lowest_layer(impl->ws).expires_never();
            websocket::stream_base::timeout opt{timeout, websocket::stream_base::none(), false};
            impl->ws.set_option(opt);
            impl->ws.async_handshake(
                fmt::format("{}:{}", host, port), path, [impl, &ready](beast::error_code hec) {
                    if (hec) {
                        ready.set_value(CdpError{CdpErrorKind::transport,
                                                 "DevTools WebSocket handshake failed: " + hec.message()});
                        return;
                    }
                    impl->ws.set_option(websocket::stream_base::timeout{
                        websocket::stream_base::none(), websocket::stream_base::none(), false});
                    impl->start_read();
                    ready.set_value(CdpResult<void>{});
                });
        });
    impl->io_thread = std::thread([impl_raw = impl.get()] { impl_raw->ioc.run(); });

    CdpResult<void> outcome = ready_future.get();
    std::shared_ptr<CdpConnection> conn(new CdpConnection());
    conn->impl_ = impl;
    conn->command_timeout_ = command_timeout;
    if (!outcome) {
        conn->stop();
        return outcome.error();
    }
    return conn;
}

CdpConnection::~CdpConnection() { stop(); }

bool CdpConnection::is_open() const {
    if (!impl_) return false;
    std::lock_guard lock(impl_->mu);
    return !impl_->closed;
}

void CdpConnection::stop() {
    if (!impl_) return;
    impl_->mark_closed("connection closed");
    // Closing the socket on the I/O thread completes its outstanding reads and
    // writes; with the work guard gone the thread then runs out of work.
    asio::post(impl_->ioc, [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto self = weak.lock()) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws).socket().close(ignored);
        }
    });
    std::lock_guard lock(impl_->stop_mu);
    impl_->work.reset();
    if (impl_->io_thread.joinable() && impl_->io_thread.get_id() != std::this_thread::get_id())
        impl_->io_thread.join();
}

CdpResult<json> CdpConnection::call(std::string_view method, json params, std::string_view session_id,
                                    std::optional<Millis> timeout, const StopCondition& stop) {
    if (!impl_) return closed_error("");
    if (stop.reached()) return interrupted_error();
    auto pending = std::make_shared<Pending>();
    pending->session_id = std::string(session_id);
    auto future = pending->promise.get_future();
    std::int64_t id = 0;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) return closed_error(impl_->close_reason);
        id = impl_->next_id++;
        impl_->pending.emplace(id, pending);
    }
    json msg = {{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
    if (!session_id.empty()) msg["sessionId"] = std::string(session_id);
    asio::post(impl_->ioc, [weak = std::weak_ptr<Impl>(impl_), text = msg.dump()]() mutable {
        if (auto self = weak.lock()) self->enqueue_write(std::move(text));
    });

    const SteadyTime until = SteadyClock::now() + timeout.value_or(command_timeout_);
    auto forget = [&] {
        std::lock_guard lock(impl_->mu);
        impl_->pending.erase(id);
    };
    for (;;) {
        if (future.wait_for(kWaitSlice) == std::future_status::ready) return future.get();
        if (stop.reached()) {
            forget();
            return interrupted_error();
        }
        if (SteadyClock::now() >= until) {
            forget();
            // The reply may have raced the time limit.
            if (future.wait_for(Millis{0}) == std::future_status::ready) return future.get();
            return CdpError{CdpErrorKind::timeout, "Request timed out."};
        }
    }
}

std::shared_ptr<EventWatch> CdpConnection::watch(std::string method, std::string session_id) {
    auto state = std::make_shared<EventWatch::State>();
    state->method = std::move(method);
    state->session_id = std::move(session_id);
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) {
            state->closed = true;
            state->close_reason = impl_->close_reason;
        } else {
            impl_->watches.push_back(state);
        }
    }
    return std::make_shared<EventWatch>(impl_, state);
}

EventWatch::~EventWatch() {
    if (auto owner = owner_.lock()) owner->unregister(state_);
}

CdpResult<json> EventWatch::wait(Millis timeout, const StopCondition& stop) {
    const SteadyTime until = SteadyClock::now() + timeout;
    std::unique_lock lock(state_->mu);
    for (;;) {
        if (!state_->events.empty()) {
            json event = std::move(state_->events.front());
            state_->events.pop_front();
            return json_result(std::move(event));
        }
        if (state_->closed) return closed_error(state_->close_reason);
        if (stop.reached()) return interrupted_error();
        const SteadyTime now = SteadyClock::now();
        if (now >= until) return CdpError{CdpErrorKind::timeout, "Request timed out."};
        state_->cv.wait_for(lock, std::min<SteadyClock::duration>(until - now, kWaitSlice));
    }
}

}  // namespace korvessa::scanner::browser
