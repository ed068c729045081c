#pragma once
// The speed test's own SOCKS5 proxy on 127.0.0.1. The browser context that
// loads the audited website sends every connection through it (page,
// redirects, sub-resources, frames, workers, WebSockets), naming the host
// it wants; the proxy judges that host with the fetch guard's rules, looks
// it up once, and connects only to the addresses it judged. So the page can
// reach no address the guarded fetch refuses, and a name cannot answer one
// address to the check and another to the connection: the browser never
// looks the name up itself.
//
// The browser cannot send SOCKS5 credentials, so the proxy serves only the
// browser it was made for another way: a connection is served only when its
// far end is a socket of this account held open by the browser or a process
// descending from it (the kernel's socket tables, and the parent chain with
// each process's start time from /proc, so neither a process that joins the
// browser's process group nor one given a dead helper's id passes). Any
// other local process, of this account or another, is closed on unanswered.
//
// Thread-safety: one I/O thread of its own serves every connection; name
// lookups run on threads of their own, so a slow lookup holds up only its
// own connection. Start and stop from any one thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "reports/audit/fetch_guard.hpp"
#include "reports/audit/peer_process.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

// A connection turned away because it did not come from the browser: the
// far end's port, and as far as /proc tells, the process holding it and the
// account that made it.
struct ForeignPeer {
    std::uint16_t port = 0;
    std::optional<pid_t> pid;
    std::optional<uid_t> uid;
};

struct SpeedProxyOptions {
    // The browser whose connections (its own and its helpers') are served;
    // none (pid <= 0) serves nobody.
    ProcessIdentity browser;
    // Name lookups; none: the operating system's resolver.
    std::shared_ptr<util::HostResolver> resolver;
    std::chrono::milliseconds lookup_limit{10'000};
    std::chrono::milliseconds connect_limit{10'000};
    // For the client's greeting and request.
    std::chrono::milliseconds handshake_limit{10'000};
    // Told of each refused destination: the host as the browser named it,
    // the port and the guard's error text. Called on the proxy's thread.
    std::function<void(const std::string& host, std::uint16_t port, const std::string& reason)> on_refused;
    // Told of each connection turned away because it did not come from the
    // browser. Called on the proxy's thread.
    std::function<void(const ForeignPeer&)> on_foreign_peer;
};

class SpeedProxy {
   public:
    // Listens on 127.0.0.1 at a port the system picks.
    static Result<std::unique_ptr<SpeedProxy>> start(SpeedProxyOptions options = {});
    // Closes the listener and every connection.
    ~SpeedProxy();
    SpeedProxy(const SpeedProxy&) = delete;
    SpeedProxy& operator=(const SpeedProxy&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // "socks5://127.0.0.1:<port>", as a browser's proxy setting.
    [[nodiscard]] std::string server() const;

    struct Core;

   private:
    SpeedProxy() = default;
    std::shared_ptr<Core> core_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// Whether a proxied connection to `host` (a name or an IP address without
// brackets, as a SOCKS5 request carries it) and `port` may be made: the
// rules of check_fetch_target for http://host:port/. A host that is not a
// plain name or IP address is refused as invalid input.
FetchResult<CheckedTarget> check_proxy_destination(const FetchEnv& env, std::string_view host,
                                                   std::uint16_t port, Deadline deadline);

}  // namespace korvessa::reports
