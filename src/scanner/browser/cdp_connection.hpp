#pragma once
// Our DevTools Protocol client: the DevTools pipe of a browser started with
// --remote-debugging-pipe (JSON messages, each ended by a NUL byte), with
// numbered commands and their replies, events, and flattened page sessions
// (commands carry a "sessionId"). A pipe, unlike a TCP port, is reachable
// by no other process of this or any other account.
//
// Thread-safety: a CdpConnection is shared by every page of one browser and
// may be used from any number of threads at once. Each connection runs its
// own I/O thread (the "handler task") that reads replies and events and
// writes queued commands (Boost.Asio on the pipe ends); callers block in call() or EventWatch::wait()
// until the reply, their time limit, or their StopCondition. stop() may be
// called from any thread but the I/O thread, more than once and at once.
//
// Messages may be large (page HTML, screenshots): up to 512 MiB each.
#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "scanner/browser/stop.hpp"

namespace korvessa::scanner::browser {

enum class CdpErrorKind {
    protocol,     // the browser answered with an error
    timeout,      // no answer within the time limit
    closed,       // connection or page session gone
    interrupted,  // the caller's StopCondition was reached
    transport,    // the pipe could not be set up
};

struct CdpError {
    CdpErrorKind kind = CdpErrorKind::protocol;
    std::string message;
};

[[noreturn]] void throw_exception_from_error(const CdpError& e, const boost::source_location&);

template <class T>
using CdpResult = boost::system::result<T, CdpError>;

// A JSON value converts to almost anything, so results holding one are
// built explicitly.
inline CdpResult<nlohmann::json> json_result(nlohmann::json value) {
    return CdpResult<nlohmann::json>(boost::system::in_place_value, std::move(value));
}

class EventWatch;

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
   public:
    static constexpr Millis kDefaultCommandTimeout{30'000};

    // Takes over both pipe ends (closed whatever the outcome) and starts the
    // I/O thread: `to_browser` is written (the browser reads it as its fd
    // 3), `from_browser` is read (its fd 4). The browser may not be up yet:
    // the first call waits for it like any other.
    static CdpResult<std::shared_ptr<CdpConnection>> open_pipe(int to_browser, int from_browser,
                                                               Millis command_timeout = kDefaultCommandTimeout);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Sends one command and waits for its reply's "result" object. An empty
    // session id addresses the browser itself. The time limit is
    // `timeout` when given, else the connection's command time limit.
    // Errors: protocol ("{message} (code {code})"), timeout ("Request timed
    // out."), closed, interrupted.
    CdpResult<nlohmann::json> call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                                   std::string_view session_id = {}, std::optional<Millis> timeout = {},
                                   const StopCondition& stop = {});

    // Starts collecting events named `method` of `session_id` (empty: the
    // browser's own). Register before sending the command that causes them.
    std::shared_ptr<EventWatch> watch(std::string method, std::string session_id);

    [[nodiscard]] Millis command_timeout() const { return command_timeout_; }
    [[nodiscard]] bool is_open() const;

    // Ends the I/O thread and closes the pipe. Pending calls fail as closed.
    void stop();

    struct Impl;

   private:
    CdpConnection() = default;
    std::shared_ptr<Impl> impl_;
    Millis command_timeout_ = kDefaultCommandTimeout;
};

// Events collected by CdpConnection::watch. Unregisters itself when dropped.
class EventWatch {
   public:
    ~EventWatch();
    // Waits for the next collected event's "params".
    CdpResult<nlohmann::json> wait(Millis timeout, const StopCondition& stop = {});

    struct State;
    EventWatch(std::weak_ptr<CdpConnection::Impl> owner, std::shared_ptr<State> state)
        : owner_(std::move(owner)), state_(std::move(state)) {}

   private:
    std::weak_ptr<CdpConnection::Impl> owner_;
    std::shared_ptr<State> state_;
};

}  // namespace korvessa::scanner::browser
