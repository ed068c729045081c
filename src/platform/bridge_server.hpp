#pragma once
// Browser mode: a loopback-only HTTP + WebSocket server that serves the
// embedded front end and carries its commands and events.
//
//   GET /anything        the embedded assets (Host checked); HTML pages get the
//                        bridge script injected and the content security policy
//   GET /bridge?token=T  WebSocket upgrade; refused (403) unless the per-launch
//                        token matches and Host and Origin name this server
//
// The page learns the token from the fragment of the URL the user opens
// ("http://127.0.0.1:PORT/#token=T"): fragments never travel to a server or
// into a Referer, and the bridge script moves it into session storage.
//
// WebSocket messages are JSON text:
//   page -> server {"kind":"invoke","id":N,"cmd":"get_settings","args":{...}}
//                  {"kind":"listen","event":"scan-progress"} / "unlisten"
//                  {"kind":"window","visible":true,"focused":false}
//   server -> page {"kind":"result","id":N,"ok":true,"value":<JSON>}
//                  {"kind":"result","id":N,"ok":false,"error":"text"}
//                  {"kind":"event","event":"scan-progress","payload":<JSON>}
//
// The token is never written to a log; it leaves the process only inside
// the address that address() returns.
//
// Bad input costs little: the port holds a bounded number of connections
// (asset connections, which never show the token, give up their slots first
// and have a short deadline per request), headers over 16 KiB get 431, and a
// message longer than its command's limit is read off and answered with an
// error rather than kept. A page's commands hold at most the file limit of
// message bytes at once; beyond it the next message waits. Messages longer
// than the plain limit also draw on one budget that all connections share,
// from their reading to the end of their command (while one is read, it
// holds its command's whole limit): one that would pass it is read off and
// refused, so that several pages (or connections) each sending a file cannot
// add up to gigabytes, while shorter messages keep flowing.
#include "json/writer.hpp"
#include "platform/assets.hpp"
#include "util/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvessa::platform {

// What the server needs of the application: implemented over the command
// dispatcher and the event bus.
class BridgeBackend {
public:
    virtual ~BridgeBackend() = default;
    // Runs one command; the value is JSON text, the error the plain error text.
    virtual boost::asio::awaitable<Result<std::string>> invoke(std::string command, json::Value args) = 0;
    // Every event, from any thread, as (name, payload JSON text). Returns the
    // function that ends the subscription.
    using EventListener = std::function<void(const std::string& name, const std::string& payload)>;
    virtual std::function<void()> subscribe(EventListener listener) = 0;
    // A page reports whether it is visible and has the focus; a client id
    // stands for one connection.
    virtual void window_state(std::uint64_t client, bool visible, bool focused) = 0;
    virtual void client_closed(std::uint64_t client) = 0;
};

// A settings write carries the white-label logo (at most 1,398,165 bytes of
// data URL) besides short texts; no other command but the file commands
// below comes near it.
inline constexpr std::size_t kMaxBridgeMessageBytes = 4u << 20;
// save_scan_image takes up to 40 MiB of PNG as Base64 (55,924,056
// characters), resolve_report_asset up to 34,952,539 characters, and
// save_project_csv and save_log_export up to 40 MiB of text.
inline constexpr std::size_t kMaxBridgeFileMessageBytes = 64u << 20;
// Two file messages being read at once (each holds its command's limit
// until it is whole, then its own size).
inline constexpr std::size_t kMaxBridgeLargeMessagesBytes = 2 * kMaxBridgeFileMessageBytes;
inline constexpr std::size_t kMaxBridgeConnections = 256;
inline constexpr std::size_t kMaxBridgeHeaderBytes = 16 * 1024;

// The commands whose messages carry a whole file.
bool is_bridge_file_command(std::string_view command);

struct BridgeServerOptions {
    std::uint16_t port = 0;          // 0: an ephemeral port
    int port_attempts = 1;           // tries port, port + 1, ... (not for port 0)
    std::string token;               // REQUIRES: non-empty
    AssetTable assets;
    std::size_t max_message_bytes = kMaxBridgeMessageBytes;
    std::size_t max_file_message_bytes = kMaxBridgeFileMessageBytes;
    // What messages longer than max_message_bytes may hold at once, over
    // every connection.
    std::size_t max_large_messages_bytes = kMaxBridgeLargeMessagesBytes;
    // Beyond it a newcomer takes the slot of the oldest idle connection
    // without the token; without one the newcomer is closed at once.
    std::size_t max_connections = kMaxBridgeConnections;
    // Each HTTP request (and the wait for it) must be over within this.
    std::chrono::steady_clock::duration http_timeout = std::chrono::seconds(10);
    // The wait after a failed accept (out of descriptors, say) before the next.
    std::chrono::steady_clock::duration accept_pause = std::chrono::milliseconds(50);
};

// 32 bytes from OpenSSL's CSPRNG as unpadded Base64url (43 characters).
std::string new_bridge_token();

// Constant-time comparison of two secrets.
bool secret_equals(std::string_view a, std::string_view b);

// The bridge script injected into every HTML page: defines
// window.__KORVESSA__ = {host: "browser", invoke(cmd, args), listen(event, handler)}.
std::string_view bridge_client_script();

class BridgeServer {
public:
    // The server runs on io (any number of threads may run it).
    BridgeServer(boost::asio::io_context& io, BridgeBackend& backend, BridgeServerOptions options);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds 127.0.0.1 and starts accepting. Returns the bound port, or
    // "cannot listen on 127.0.0.1:{port}: {reason}".
    Result<std::uint16_t> start();
    // Stops accepting; open connections end when the io_context stops.
    void stop();

    [[nodiscard]] std::uint16_t port() const { return port_.load(); }
    // "http://127.0.0.1:{port}/#token={token}": the one place the token shows.
    [[nodiscard]] std::string address() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::atomic<std::uint16_t> port_{0};
};

}  // namespace korvessa::platform
