#pragma once
// What a DataForSEO reply means: the HTTP status classification every request
// passes through, and the four checks (transport, status, body, envelope
// status) that turn a reply into an Envelope or a failure text.
#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "scanner/dataforseo/wire.hpp"
#include "util/http_client.hpp"

namespace korvessa::scanner::dataforseo {

// A non-2xx reply: the text shown to the user (and stored with a failed
// point) and whether the failure may pass on a later try.
struct ReplyError {
    std::string text;
    bool transient = false;
    friend bool operator==(const ReplyError&, const ReplyError&) = default;
};

inline constexpr std::string_view kInvalidCredentials = "invalid DataForSEO credentials";
inline constexpr std::string_view kInsufficientBalance = "insufficient DataForSEO account balance";

// The standard reason phrase of an HTTP status ("Internal Server Error"),
// empty for a code the standard does not name.
std::string_view http_reason_phrase(int status);

// "500 Internal Server Error", or "599 <unknown status code>".
std::string http_status_text(int status);

// A 2xx reply passes (nothing is returned); any other status becomes its
// ReplyError. 401/403 and 402 are final; every other status is transient and
// quotes the first 200 characters of the body.
std::optional<ReplyError> check_dataforseo_status(const util::HttpResponse& reply);

// "Network error contacting DataForSEO: {}"
std::string network_error_text(std::string_view transport_error);
// "Failed to parse DataForSEO response: {}"
std::string parse_error_text(std::string_view detail);
// "DataForSEO error {}: {}"
std::string service_error_text(std::int32_t status_code, std::string_view status_message);

// A request that did not give a usable envelope.
struct ApiFailure {
    std::string text;
    bool transient = false;
    double cost = 0.0;  // the envelope's cost when the service itself refused
    friend bool operator==(const ApiFailure&, const ApiFailure&) = default;
};

[[noreturn]] inline void throw_exception_from_error(const ApiFailure& f, const boost::source_location&) {
    throw std::runtime_error(f.text);
}

template <class T>
using ApiResult = boost::system::result<T, ApiFailure>;

using DiagnosticWriter = std::function<void(std::string_view line)>;

// Applies these checks in order; the first that fails gives the failure:
//   no reply            -> "Network error contacting DataForSEO: {}"  transient
//   status not 2xx      -> the ReplyError's text (a body that failed
//                          to arrive counts as empty)                as it says
//   body failed to arrive -> "Failed to parse DataForSEO response: {}" with
//                          the client's text                        transient
//   unreadable body     -> "Failed to parse DataForSEO response: {}"  transient
//                          (kReplyDecodeError, or the bound it passed)
//   status_code != 20000 -> "DataForSEO error {}: {}"                 final, envelope cost
// The cause of an unreadable body goes to `diag` only.
template <class Task>
ApiResult<Envelope<Task>> interpret_reply(const util::HttpResult& reply, const DiagnosticWriter& diag);

namespace detail {
std::optional<ApiFailure> transport_and_status(const util::HttpResult& reply);
ApiFailure unreadable(const Error& cause, const DiagnosticWriter& diag);
}  // namespace detail

template <class Task>
ApiResult<Envelope<Task>> interpret_reply(const util::HttpResult& reply, const DiagnosticWriter& diag) {
    if (auto f = detail::transport_and_status(reply)) return *f;
    auto envelope = read_dataforseo_reply<Task>(reply->body);
    if (!envelope) return detail::unreadable(envelope.error(), diag);
    if (envelope->status_code != 20000)
        return ApiFailure{service_error_text(envelope->status_code, envelope->status_message), false,
                          envelope->cost};
    return std::move(*envelope);
}

}  // namespace korvessa::scanner::dataforseo
