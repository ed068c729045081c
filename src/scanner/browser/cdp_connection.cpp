/*
 * Talks to a browser over two pipe ends with JSON messages that each end in a NUL byte. One I/O
 * thread does all reading and writing, while callers block in call() or wait(). A call registers
 * itself under a number, posts its text to the I/O thread and waits until dispatch() finds the
 * reply with that number. Messages without a number are events and are queued for each watch whose
 * method and session match. When a pipe fails or stop() is called, mark_closed() wakes every
 * waiter with the reason.
 */
#include "scanner/browser/cdp_connection.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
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
using boost::system::error_code;
using nlohmann::json;

// This is the function that boost::system::result finds by argument-dependent lookup when value()
// is called on a result holding an error. It must therefore stay in the namespace of CdpError and
// keep this signature.
void throw_exception_from_error(const CdpError& e, const boost::source_location&) {
    throw std::runtime_error(e.message);
}

namespace {

// Waiting callers look at their stop condition at least this often, so a stop request is noticed
// after about 20 ms.
constexpr Millis kWaitSlice{20};
constexpr std::size_t kMaxMessageBytes = std::size_t{512} * 1024 * 1024;

CdpError closed_error(const std::string& why) {
    return CdpError{CdpErrorKind::closed, why.empty() ? std::string("connection closed") : why};
}

CdpError interrupted_error() { return CdpError{CdpErrorKind::interrupted, "interrupted"}; }

// Builds one line from whichever parts have the expected type: message "No target", code -32000
// and data "gone" become "No target (code -32000): gone". Each contains() test must come first,
// because reading a missing key from a const object is undefined.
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

// One call waiting for its reply. Whoever takes the entry out of the pending map under mu is the
// one who fulfils the promise, so it is set at most once; a second set_value would throw.
struct Pending {
    std::string session_id;
    std::promise<CdpResult<json>> promise;
};

// Shared by the watch and the connection's list, so it outlives whichever goes first. The method
// and session are set before the state is listed and do not change afterwards, which is why
// dispatch() reads them without this mutex.
struct EventWatch::State {
    std::string method;
    std::string session_id;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<json> events;  // GUARDED_BY(mu)
    bool closed = false;      // GUARDED_BY(mu)
    std::string close_reason;
};

// Outstanding reads and writes hold a shared pointer to this object, so it cannot vanish beneath
// them. They also keep it alive until they complete, which is why the connection has to close the
// pipes in stop().
struct CdpConnection::Impl : std::enable_shared_from_this<CdpConnection::Impl> {
    asio::io_context ioc;
    // Keeps run() from returning while no operation is outstanding, for instance after the reading
    // end has failed. stop() releases it so that the thread can finish.
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    asio::posix::stream_descriptor to_browser{ioc};
    asio::posix::stream_descriptor from_browser{ioc};
    std::string read_buffer;         // only touched on the I/O thread
    std::deque<std::string> outbox;  // each ends in its NUL; only touched on the I/O thread
    bool writing = false;            // only touched on the I/O thread
    std::thread io_thread;
    std::mutex stop_mu;  // one stop() joins the thread at a time

    // This mutex and the mutex of a watch are not held at the same time anywhere here, which rules
    // out a deadlock between them. Keep it so when adding code.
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
            // The first reason wins: a read error caused by a later stop() does not replace it,
            // and no promise is fulfilled twice.
            if (closed) return;
            closed = true;
            close_reason = why;
            // The lists are emptied under the lock but their waiters are woken after it is
            // released, so a woken thread does not run straight into a held mutex.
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

    // One message up to its NUL; a message that outgrows the limit ends the
    // connection (its end could not be found without reading it whole).
    void start_read() {
        // One read may bring in more than one message. The length covers only the first, up to and
        // including its NUL, and the rest stays in the buffer for the next round.
        asio::async_read_until(
            from_browser, asio::dynamic_buffer(read_buffer, kMaxMessageBytes), '\0',
            [self = shared_from_this()](error_code ec, std::size_t length) {
                if (ec) {
                    if (ec == asio::error::eof || ec == asio::error::operation_aborted ||
                        ec == asio::error::bad_descriptor) {
                        self->mark_closed("connection closed");
                    } else if (ec == asio::error::not_found) {
                        self->mark_closed("connection closed: a DevTools message exceeded the size limit");
                    } else {
                        self->mark_closed("connection closed: " + ec.message());
                    }
                    return;
                }
                // For {"id":1} and its NUL the length is 9, and the 8 bytes before the NUL are
                // passed on. The view points into the buffer, so dispatch() must be done with it
                // before the erase below.
                self->dispatch(std::string_view(self->read_buffer.data(), length - 1));
                self->read_buffer.erase(0, length);
                self->start_read();
            });
    }

    void dispatch(std::string_view text) {
        // The last argument turns parse exceptions off, so bad input yields a discarded value
        // instead of ending the I/O thread.
        json msg = json::parse(text.begin(), text.end(), nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) return;  // an unreadable item is dropped
        // A whole-number id marks a reply to call(); everything else is handled as an event below.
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
                // A reply without a result still succeeds, with an empty object, so the caller
                // does not get a null value.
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
        // The session that ended is named inside the params, not in the sessionId beside the
        // method. Its open calls are failed before the event is passed on to the watches.
        if (method == "Target.detachedFromTarget" && params.contains("sessionId") &&
            params["sessionId"].is_string())
            fail_session(params["sessionId"].get<std::string>(), "target closed");
        // Holding shared pointers lets the events be delivered after mu is released, even if a
        // watch is destroyed in the meantime.
        std::vector<std::shared_ptr<EventWatch::State>> targets;
        {
            std::lock_guard lock(mu);
            // Both parts must match exactly, so a watch with an empty session receives only events
            // that carry no session id.
            for (auto& w : watches)
                if (w->method == method && w->session_id == session) targets.push_back(w);
        }
        for (auto& w : targets) {
            std::lock_guard lock(w->mu);
            // The params are copied, not moved, because several watches may match the same event.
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
                    // Erasing invalidates the current iterator, so the loop goes on from the one
                    // that erase returns.
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& p : failed) p->promise.set_value(closed_error(why));
    }

    // Starts a write only when none is running, because two overlapping writes on one pipe could
    // mix their bytes. While one runs, its handler picks up the queued text afterwards.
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
        // The buffer refers to the queued string itself, so that string must stay in place until
        // the handler pops it. Adding to the end of a deque does not move its existing elements,
        // so later calls can queue text in the meantime.
        asio::async_write(to_browser, asio::buffer(outbox.front()),
                       [self = shared_from_this()](error_code ec, std::size_t) {
                           self->outbox.pop_front();
                           // The rest of the queue is dropped, since nothing more can be sent. The
                           // calls behind it have just been failed by mark_closed().
                           if (ec) {
                               self->mark_closed("connection closed: " + ec.message());
                               self->outbox.clear();
                               self->writing = false;
                               return;
                           }
                           self->write_next();
                       });
    }

    // After the connection has closed the list is already empty, and the call simply removes
    // nothing.
    void unregister(const std::shared_ptr<EventWatch::State>& state) {
        std::lock_guard lock(mu);
        watches.erase(std::remove(watches.begin(), watches.end(), state), watches.end());
    }
};

// Takes ownership of both descriptors, also on failure, so the caller must not close them after
// this call.
CdpResult<std::shared_ptr<CdpConnection>> CdpConnection::open_pipe(int to_browser, int from_browser,
                                                                   Millis command_timeout) {
    if (to_browser < 0 || from_browser < 0 || to_browser == from_browser) {
        // If both arguments are the same descriptor, say 7, the first round closes it. The fcntl
        // test then fails in the second round, so it is not closed twice.
        for (int fd : {to_browser, from_browser})
            if (fd >= 0 && ::fcntl(fd, F_GETFD) >= 0) ::close(fd);
        return CdpError{CdpErrorKind::transport, "DevTools pipe could not be set up: two distinct ends are needed"};
    }
    auto impl = std::make_shared<Impl>();
    error_code ec;
    // Ours alone: no other child may inherit them.
    for (int fd : {to_browser, from_browser}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    impl->to_browser.assign(to_browser, ec);
    if (ec) {
        ::close(to_browser);
        ::close(from_browser);
        return CdpError{CdpErrorKind::transport, "DevTools pipe could not be set up: " + ec.message()};
    }
    impl->from_browser.assign(from_browser, ec);
    if (ec) {
        ::close(from_browser);  // the other end closes with impl
        return CdpError{CdpErrorKind::transport, "DevTools pipe could not be set up: " + ec.message()};
    }
    impl->to_browser.non_blocking(true, ec);
    if (!ec) impl->from_browser.non_blocking(true, ec);
    // From here on both descriptors belong to impl, which closes them when it is destroyed on this
    // return.
    if (ec) return CdpError{CdpErrorKind::transport, "DevTools pipe could not be set up: " + ec.message()};

    // The first read is set up before the thread exists, so nothing else can be touching the read
    // buffer at that moment.
    impl->start_read();
    impl->io_thread = std::thread([impl_raw = impl.get()] {
        // A browser that has gone makes a write fail with EPIPE; the signal
        // that comes with it must not end the program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // The signal mask belongs to one thread, and this is the only thread that writes to the
        // pipe, so the rest of the program keeps its own handling of SIGPIPE.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        impl_raw->ioc.run();
    });
    std::shared_ptr<CdpConnection> conn(new CdpConnection());
    conn->impl_ = impl;
    conn->command_timeout_ = command_timeout;
    return conn;
}

CdpConnection::~CdpConnection() { stop(); }

bool CdpConnection::is_open() const {
    if (!impl_) return false;
    std::lock_guard lock(impl_->mu);
    return !impl_->closed;
}

// Wakes the waiters first, then has the pipes closed, then joins the thread. It can be called
// again: the waiters are already gone and a joined thread is no longer joinable.
void CdpConnection::stop() {
    if (!impl_) return;
    impl_->mark_closed("connection closed");
    // Closing the pipe ends on the I/O thread completes their outstanding
    // reads and writes; with the work guard gone the thread then runs out of
    // work. The browser sees its end of the pipe close.
    asio::post(impl_->ioc, [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto self = weak.lock()) {
            error_code ignored;
            self->to_browser.close(ignored);
            self->from_browser.close(ignored);
        }
    });
    std::lock_guard lock(impl_->stop_mu);
    impl_->work.reset();
    // A thread cannot join itself, so a stop() that runs on the I/O thread skips the join.
    if (impl_->io_thread.joinable() && impl_->io_thread.get_id() != std::this_thread::get_id())
        impl_->io_thread.join();
}

// Blocks until the reply, a failure, a stop request or the time limit, whichever comes first.
// Several threads may call at once, since each reply is matched by its own id.
CdpResult<json> CdpConnection::call(std::string_view method, json params, std::string_view session_id,
                                    std::optional<Millis> timeout, const StopCondition& stop) {
    if (!impl_) return closed_error("");
    if (stop.reached()) return interrupted_error();
    auto pending = std::make_shared<Pending>();
    pending->session_id = std::string(session_id);
    auto future = pending->promise.get_future();
    std::int64_t id = 0;
    {
        // The closed test and the registration share one lock. If the connection closed between
        // them, the entry would be added after mark_closed() had emptied the map and the caller
        // would wait for its full time limit.
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) return closed_error(impl_->close_reason);
        id = impl_->next_id++;
        // The entry is registered before the text is sent, so even an immediate reply finds it.
        impl_->pending.emplace(id, pending);
    }
    json msg = {{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
    if (!session_id.empty()) msg["sessionId"] = std::string(session_id);
    std::string text = msg.dump();
    // The NUL marks the end of the message. It cannot appear earlier, because dump() writes
    // control characters inside strings as escapes.
    text.push_back('\0');
    // The outbox belongs to the I/O thread, so the text is handed over by a post instead of being
    // queued here.
    asio::post(impl_->ioc, [weak = std::weak_ptr<Impl>(impl_), text = std::move(text)]() mutable {
        if (auto self = weak.lock()) self->enqueue_write(std::move(text));
    });

    const SteadyTime until = SteadyClock::now() + timeout.value_or(command_timeout_);
    // Once the entry is gone, dispatch() drops a reply that arrives late. Without this, abandoned
    // calls would pile up in the map.
    auto forget = [&] {
        std::lock_guard lock(impl_->mu);
        impl_->pending.erase(id);
    };
    for (;;) {
        // The reply is looked at before the stop request and the time limit, so an answer that is
        // already there is returned even when both have been reached.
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

// Only events that arrive after this call are queued. Create the watch before sending the command
// that triggers the event, or a fast event can be missed.
std::shared_ptr<EventWatch> CdpConnection::watch(std::string method, std::string session_id) {
    auto state = std::make_shared<EventWatch::State>();
    state->method = std::move(method);
    state->session_id = std::move(session_id);
    {
        std::lock_guard lock(impl_->mu);
        // A watch made on a closed connection is still returned, and its first wait() reports why
        // the connection ended.
        if (impl_->closed) {
            state->closed = true;
            state->close_reason = impl_->close_reason;
        } else {
            impl_->watches.push_back(state);
        }
    }
    return std::make_shared<EventWatch>(impl_, state);
}

// The watch holds the connection only weakly, so it may outlive it; there is then no list left to
// leave.
EventWatch::~EventWatch() {
    if (auto owner = owner_.lock()) owner->unregister(state_);
}

CdpResult<json> EventWatch::wait(Millis timeout, const StopCondition& stop) {
    const SteadyTime until = SteadyClock::now() + timeout;
    std::unique_lock lock(state_->mu);
    for (;;) {
        // Queued events come first, so those that arrived before a close are still delivered, and
        // a timeout of zero works as a poll.
        if (!state_->events.empty()) {
            json event = std::move(state_->events.front());
            state_->events.pop_front();
            return json_result(std::move(event));
        }
        if (state_->closed) return closed_error(state_->close_reason);
        if (stop.reached()) return interrupted_error();
        const SteadyTime now = SteadyClock::now();
        if (now >= until) return CdpError{CdpErrorKind::timeout, "Request timed out."};
        // Waits for the shorter of the time left and one slice: with 5 ms left it waits 5 ms,
        // otherwise 20 ms. The wait releases the lock so dispatch() can add an event, and a
        // notification ends it early.
        state_->cv.wait_for(lock, std::min<SteadyClock::duration>(until - now, kWaitSlice));
    }
}

}  // namespace korvessa::scanner::browser
