/*
 * Fetches pages over http and https while keeping requests off local and private addresses.
 * check_fetch_target validates a URL and resolves its host; fetch_following_redirects takes that
 * checked target, sends the request with the addresses found and puts each redirect through the
 * same check. fetch_aux_file joins both for one file under a deadline of its own. A deadline is a
 * point in time shared by lookups and hops, so each step gets only what the earlier ones left.
 */
#include "reports/audit/fetch_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "util/text.hpp"

namespace korvessa::reports {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A lookup "without a limit" still needs a finite wait for the condition
// variable; the system resolver gives up long before this.
constexpr milliseconds kUnboundedLookup{std::chrono::hours(1)};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

using util::ascii_lower;

}  // namespace

std::string FetchError::text() const {
    switch (kind) {
        case Kind::InvalidInput:
            return "invalid input: " + detail;
        case Kind::TargetBlocked:
            return "target blocked: " + detail;
        case Kind::FetchFailed:
            return "fetch failed: " + detail;
        case Kind::TooManyRedirects:
            return "too many redirects (max 3)";
        case Kind::BodyTooLarge:
            return fmt::format("response body exceeded {} bytes", limit);
        case Kind::UnexpectedStatus:
            return fmt::format("unexpected HTTP status {}", status);
        case Kind::BlockedBySite:
            return "blocked by the site: " + detail;
        case Kind::Browser:
            return "browser error: " + detail;
        case Kind::TimedOut:
            return "timed out: " + detail;
    }
    return detail;
}

// Boost's result type calls this when a value is read from an outcome that holds an error, so the
// exception carries the same words as text().
void throw_exception_from_error(const FetchError& e, const boost::source_location&) {
    throw std::runtime_error(e.text());
}

// The working resolver and transport; the functions below reach the network only through the env
// they are given, so another pair can stand in.
FetchEnv system_fetch_env() {
    return FetchEnv{util::make_system_resolver(), util::make_curl_pinned_transport()};
}

FetchResult<milliseconds> remaining_fetch_budget(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The cast cuts to whole milliseconds, so 0.9 ms left counts as 0 and ends the fetch instead
    // of passing on a zero limit.
    if (left.count() <= 0) return FetchError::fetch_failed("fetch budget exhausted");
    return left;
}

FetchResult<CheckedTarget> check_fetch_target(const FetchEnv& env, std::string_view text, Deadline deadline) {
    auto url = util::parse_url(text);
    if (!url)
        return FetchError::invalid_input(fmt::format("not a valid URL ({}): {}", text, "invalid URL syntax"));
    if (url->scheme != "http" && url->scheme != "https")
        return FetchError::invalid_input("scheme must be http or https, got " + url->scheme);
    if (!url->username.empty() || url->password)
        return FetchError::target_blocked("userinfo in URL is not allowed");
    if (!url->host || url->host->empty()) return FetchError::invalid_input("URL has no host");

    const std::string host = ascii_lower(*url->host);
    if (host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".local"))
        return FetchError::target_blocked(fmt::format("local hostname {} is not allowed", host));
    std::string bare = host;
    // An IPv6 host comes in brackets: "[::1]" becomes "::1", so that it parses as a literal and
    // meets the address check.
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    auto literal = util::IpAddress::parse(bare);
    if (literal && util::is_private_or_reserved_ip(*literal))
        return FetchError::target_blocked("refusing private/reserved IP literal " + literal->to_string());

    CheckedTarget out;
    out.port = url->port_or_default();
    out.host = bare;
    milliseconds limit = kUnboundedLookup;
    if (deadline) {
        auto left = remaining_fetch_budget(*deadline);
        if (!left) return left.error();
        limit = *left;
    }
    if (literal) {
        out.addresses.push_back(*literal);
    } else {
        auto answers = env.resolver->resolve(bare, limit);
        if (!answers) {
            if (answers.error().code == util::kLookupTimedOut)
                return FetchError::timed_out(
                    fmt::format("DNS lookup for {} exceeded the remaining fetch budget", host));
            return FetchError::fetch_failed(
                fmt::format("DNS lookup for {} failed: {}", host, answers.error().message));
        }
        // One private address among the answers refuses the whole host, since the request carries
        // the full list and could connect to any of them.
        for (const auto& ip : *answers)
            if (util::is_private_or_reserved_ip(ip))
                return FetchError::target_blocked(
                    fmt::format("{} resolves to private/reserved address {}", host, ip.to_string()));
        // The loop above lets an empty answer through, and a target without addresses must not go
        // on.
        if (answers->empty()) return FetchError::fetch_failed(fmt::format("host {} did not resolve", host));
        out.addresses = std::move(*answers);
    }
    out.url = std::move(*url);
    return out;
}

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Tab and printable ASCII only, so raw UTF-8 bytes as in "/café" are refused; an empty value
// passes.
bool is_usable_location(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// Hands over the checked addresses with the host, so the name need not be resolved again, when the
// answer could differ. body_limit is left for the caller to set.
util::PinnedRequest pinned_request_for(const CheckedTarget& target, milliseconds timeout) {
    util::PinnedRequest r;
    r.url = target.url.serialize();
    r.host = target.host;
    r.port = target.port;
    r.addresses = target.addresses;
    r.timeout = timeout;
    return r;
}

FetchResult<FetchedPage> fetch_following_redirects(const FetchEnv& env, Deadline deadline,
                                                   const CheckedTarget& first, std::uint64_t body_limit) {
    // first must come from check_fetch_target: its addresses are used here without another test.
    CheckedTarget current = first;
    // Hop 0 is the first request, so the loop sends at most kMaxRedirects + 1 requests.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        milliseconds limit = kUnboundedLookup;
        if (deadline) {
            auto left = remaining_fetch_budget(*deadline);
            if (!left) return left.error();
            limit = *left;
        }
        auto request = pinned_request_for(current, limit);
        request.body_limit = body_limit;
        auto response = env.transport->get_head(request);
        if (!response) {
            if (response.error().code == util::kPinnedBodyTooLarge)
                return FetchError::body_too_large(body_limit);
            return FetchError::fetch_failed(response.error().message);
        }
        const int status = response->status;
        if (is_followed_redirect(status)) {
            if (hop == kMaxRedirects) return FetchError::too_many_redirects();
            const std::string from = current.url.serialize();
            if (!response->location || !is_usable_location(*response->location))
                return FetchError::fetch_failed("redirect without Location header from " + from);
            // A relative Location is resolved against the page that sent it: "/b" from a page at
            // example.com/a leads to example.com/b.
            auto next = util::parse_url(*response->location, &current.url);
            if (!next)
                return FetchError::fetch_failed(
                    fmt::format("invalid Location {}: {}", *response->location, "invalid URL syntax"));
            // Each hop is validated and resolved afresh; without this a public page could redirect
            // the fetch to a private address.
            auto checked = check_fetch_target(env, next->serialize(), deadline);
            if (!checked) return checked.error();
            current = std::move(*checked);
            continue;
        }
        if (status >= 200 && status <= 299)
            return FetchedPage{std::move(current.url), util::to_valid_utf8(response->body)};
        // Clamped before narrowing, so that -1 becomes 0 and not 65535.
        return FetchError::unexpected_status(static_cast<std::uint16_t>(std::clamp(status, 0, 65535)));
    }
    return FetchError::too_many_redirects();  // not reached: the fourth redirect answer returns above
}

AuxFetch fetch_aux_file(const FetchEnv& env, std::string_view root, std::string_view name,
                        milliseconds budget) {
    const std::string text = fmt::format("{}/{}", root, name);
    // check_fetch_target parses the same text again; this test only gives bad syntax its own
    // message.
    if (!util::parse_url(text)) return {AuxFetch::Failed{"aux URL unparseable: invalid URL syntax"}};
    const Deadline deadline = Clock::now() + budget;
    auto checked = check_fetch_target(env, text, deadline);
    if (!checked) return {AuxFetch::Failed{"aux target rejected: " + checked.error().text()}};
    auto page = fetch_following_redirects(env, deadline, *checked, kAuxFileBodyLimit);
    if (page) return {AuxFetch::Found{std::move(page->body)}};
    // A final status that is neither 2xx nor a followed redirect, a 500 as much as a 404, counts
    // as missing; other errors keep their text.
    if (page.error().kind == FetchError::Kind::UnexpectedStatus) return {AuxFetch::Missing{}};
    return {AuxFetch::Failed{page.error().text()}};
}

}  // namespace korvessa::reports
