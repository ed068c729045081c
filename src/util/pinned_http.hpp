#pragma once
// One GET request whose connection goes only to addresses the caller has
// already looked up and checked (see net_guard.hpp): the client makes no
// lookup of its own, so a name cannot answer one address to the check and
// another to the connection. Only the head of the response is read; the
// body is never downloaded.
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
    std::chrono::milliseconds timeout{0};  // the whole exchange; required
};

struct PinnedResponse {
    int status = 0;
    // The first Location header of the response, its value as sent (only
    // surrounding blanks removed).
    std::optional<std::string> location;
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
