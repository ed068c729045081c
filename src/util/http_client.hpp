#pragma once
// Outbound HTTP(S) shared by every subsystem that talks to a remote service
// (DataForSEO, geocoding, audited websites, link resolution).
//
// One `HttpClient` lives for the whole program and is safe to use from any
// number of threads at once. A transfer is started with `start` and reports
// exactly once through its callback; `send` is the blocking form.
//
// Every request carries its own time limit: the client imposes none of its
// own, and refuses a request without one. Every reply body is bounded
// (1 MiB unless the request says otherwise), and a redirect is never
// followed off the first URL's origin: the services reached through here
// take their address from settings or the environment, and whoever answers
// as one of them must not be able to send a request anywhere else. Credentials travel only through
// `basic_auth`: a URL that carries a user name or password is refused, and
// neither the credentials nor the Authorization header ever appear in an
// error text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace korvessa::util {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpBasicAuth {
    std::string user;
    std::string password;
};

// What a redirect answer (301, 302, 303, 307, 308) leads to.
enum class HttpRedirects : std::uint8_t {
    // The 3xx answer is the response.
    not_followed,
    // Followed, at most kMaxSameOriginRedirects hops, each only to the
    // scheme, host and port of the request's own URL; a redirect elsewhere
    // fails the transfer ("redirect to another origin refused") before any
    // byte is sent there. 303 (and 301/302 after a POST) continue as GET.
    same_origin,
};

inline constexpr int kMaxSameOriginRedirects = 3;
inline constexpr std::size_t kDefaultMaxBodyBytes = 1024u * 1024u;

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // http:// or https:// only, no user information
    HttpHeaders headers;
    std::string body;  // sent when not empty (or when the method is POST/PUT/PATCH)
    // The whole exchange, connection and reply body included. Required: a
    // request with zero or negative time limit fails without being sent.
    std::chrono::milliseconds timeout{0};
    std::optional<HttpBasicAuth> basic_auth;
    HttpRedirects redirects = HttpRedirects::not_followed;
    // Larger reply bodies fail the transfer ("response body exceeds 512 KiB")
    // as soon as the first byte past the limit arrives.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // When the reply's head has arrived and only its body fails (connection
    // lost, time limit, size limit), answer the response with `body_error`
    // set instead of failing the transfer, so the caller still sees the status.
    bool keep_failed_body = false;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // of the final response, names as the server wrote them
    std::string body;     // content-decoded (gzip, deflate, br)
    // Only with `keep_failed_body`: why the body could not be read (`body`
    // then holds what arrived).
    std::optional<std::string> body_error;

    // First header of that name (ASCII case-insensitive), if any.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A transfer's result: the response whatever its status, or a transport
// error ("connection refused", time-out, TLS failure, body too large, ...).
using HttpResult = Result<HttpResponse>;
using HttpCallback = std::function<void(HttpResult)>;
using TransferId = std::uint64_t;

class HttpClient {
   public:
    virtual ~HttpClient() = default;

    // Starts one transfer. `done` is called exactly once, on one of the
    // client's own threads (or on the caller's thread when the request is
    // refused before it starts); it must be quick and must not block.
    // Thread-safe.
    virtual TransferId start(HttpRequest request, HttpCallback done) = 0;

    // Stops a transfer that has not reported yet; its callback then reports
    // the error "transfer cancelled". Unknown or finished ids are ignored.
    // Thread-safe.
    virtual void cancel(TransferId id) = 0;

    // Blocking form of `start`. REQUIRES: not called on a thread that the
    // client's callbacks run on.
    HttpResult send(HttpRequest request);
};

// The libcurl client: one background thread drives all transfers of the
// instance (connection reuse, TLS, HTTP/2 where the server offers it).
// Destroying it fails every transfer still running with "HTTP client shut down".
std::unique_ptr<HttpClient> make_curl_http_client();

// curl_global_init, once per process, for every libcurl user of this layer.
void curl_global_init_once();

// Error texts of the client that callers may test for.
inline constexpr std::string_view kTransferCancelled = "transfer cancelled";
inline constexpr std::string_view kClientShutDown = "HTTP client shut down";
inline constexpr std::string_view kRedirectOffOrigin = "redirect to another origin refused";
inline constexpr std::string_view kTooManyRedirects = "too many redirects (max 3)";

// A byte count as a limit is written: "512 KiB", "4 MiB", or "1000 bytes"
// when it is not a whole number of either.
std::string byte_limit_text(std::size_t bytes);

}  // namespace korvessa::util
