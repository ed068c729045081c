#pragma once
// One GET request whose connection goes only to addresses the caller has
// already looked up and checked (see net_guard.hpp): the client makes no
// lookup of its own, so a name cannot answer one address to the check and
// another to the connection. Without a body limit only the head of the
// response is read; with one, a 2xx body is read up to that many bytes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/net_guard.hpp"

namespace korvessa::util {

struct PinnedRequest {
    std::string url;                   // http(s), no user information
    std::string host;                  // the URL's host, without brackets
    std::uint16_t port = 0;            // the URL's port or the scheme's default
    std::vector<IpAddress> addresses;  // checked; the only ones connected to
    std::string user_agent;
    std::chrono::milliseconds timeout{0};  // the whole exchange, body included; required
    // When set, the body of a 2xx answer is read, at most this many bytes:
    // the first chunk that would pass it ends the transfer.
    std::optional<std::uint64_t> body_limit;
};

// Error codes of get_head besides libcurl's own CURLcode (Error::code).
inline constexpr int kPinnedBodyTooLarge = -1;   // the body passed body_limit
inline constexpr int kPinnedBodyTimedOut = -2;   // the time limit ran out while the body was read

// True for a libcurl failure of connecting, of the TLS handshake or of
// exchanging the request and the response head (not a time limit).
bool is_connection_failure(int curl_code);

struct PinnedResponse {
    int status = 0;
    // The first Location header of the response, its value as sent (only
    // surrounding blanks removed).
    std::optional<std::string> location;
    std::string body;       // only with a body limit and a 2xx status
    double head_ms = 0;     // from sending the request to the response head
};

class PinnedTransport {
   public:
    virtual ~PinnedTransport() = default;
    // Blocking. An error carries the client's description of the failure.
    virtual Result<PinnedResponse> get_head(const PinnedRequest& request) = 0;
};

struct CurlPinnedOptions {
    // Trust anchors in place of the system's (PEM file); tests only.
    std::optional<std::string> ca_file;
    // libcurl CURLOPT_CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT");
    // tests only: they send a connection to a loopback stand-in.
    std::vector<std::string> connect_to;
};

// libcurl, one fresh handle per request: no redirects followed, no cookies,
// no proxy, HTTP(S) only, the addresses pinned with CURLOPT_RESOLVE.
std::shared_ptr<PinnedTransport> make_curl_pinned_transport(CurlPinnedOptions options = {});

}  // namespace korvessa::util
