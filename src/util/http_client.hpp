#pragma once
// Outbound HTTP(S) shared by every subsystem that talks to a remote service
// (DataForSEO, geocoding, audited websites, link resolution).
//
// One `HttpClient` lives for the whole program and is safe to use from any
// number of threads at once. A transfer is started with `start` and reports
// exactly once through its callback; `send` is the blocking form.
//
// Every request carries its own time limit: the client imposes none of its
// own, and refuses a request without one. Credentials travel only through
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

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // http:// or https:// only, no user information
    HttpHeaders headers;
    std::string body;  // sent when not empty (or when the method is POST/PUT/PATCH)
    // The whole exchange, connection and reply body included. Required: a
    // request with zero or negative time limit fails without being sent.
    std::chrono::milliseconds timeout{0};
    std::optional<HttpBasicAuth> basic_auth;
    bool follow_redirects = false;  // at most 10 hops; credentials never follow to another host
    std::size_t max_body_bytes = 32u * 1024u * 1024u;  // larger reply bodies fail the transfer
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

}  // namespace korvessa::util
