/*
 * Measures a website with plain HTTP requests and decides from a page's title and text whether it
 * is an error or verification page. measure_http_fallback follows redirects itself, checks each
 * target before requesting it and holds all hops to one deadline. The final page goes through
 * detect_blocked_page before its figures are filled in. The browser test uses the same detection
 * through check_page_reading, so a changed phrase or limit affects both ways of measuring.
 */
#include "reports/audit/speed_fallback.hpp"

#include <fmt/format.h>

#include "reports/audit/page_checks.hpp"
#include "scanner/parser/text.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

using Clock = std::chrono::steady_clock;

// Phrases in both lists must be lower case, because they are searched for in lowered text.
constexpr std::string_view kTitlePhrases[] = {
    "403 forbidden",           "401 unauthorized",     "403 unauthorized",      "error 403",
    "access denied",           "just a moment",        "attention required",    "are you a robot",
    "pardon our interruption", "request unsuccessful", "checking your browser",
};
constexpr std::string_view kTextPhrases[] = {
    "403 forbidden",
    "401 unauthorized",
    "403 unauthorized",
    "access denied",
    "verify you are human",
    "checking your browser",
    "enable javascript and cookies to continue",
    "request blocked",
    "you have been blocked",
};
// In code points. A long article may well mention "access denied", so body phrases count only on
// pages shorter than this.
constexpr std::size_t kShortTextLimit = 600;

}  // namespace

// The title is searched whatever the length of the text. An empty text matches no phrase and
// passes here.
std::optional<FetchError> detect_blocked_page(std::string_view title, std::string_view text) {
    const std::string trimmed_title = util::trim_unicode(title);
    const std::string lower_title = scanner::parser::text::to_lower(trimmed_title);
    for (auto phrase : kTitlePhrases)
        if (lower_title.find(phrase) != std::string::npos)
            return FetchError::blocked_by_site(
                fmt::format("the page title reads \"{}\" ({})", trimmed_title, phrase));
    const std::string trimmed_text = util::trim_unicode(text);
    if (util::count_code_points(trimmed_text) >= kShortTextLimit) return std::nullopt;
    const std::string lower_text = scanner::parser::text::to_lower(trimmed_text);
    for (auto phrase : kTextPhrases)
        if (lower_text.find(phrase) != std::string::npos)
            return FetchError::blocked_by_site(
                fmt::format("the page is an error or verification page (\"{}\")", phrase));
    return std::nullopt;
}

FetchResult<std::chrono::milliseconds> remaining_probe_budget(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast cuts off fractions, so 0.9 ms left counts as none and a returned budget is at least
    // 1 ms.
    if (left.count() <= 0) return FetchError::fetch_failed("probe budget exhausted");
    return left;
}

std::uint32_t count_resource_refs(std::string_view html) {
    std::string lower(html);
    // Only ASCII letters change, so the bytes of multi-byte characters stay as they are.
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Plain substring search, not HTML parsing: one link tag and one script with src= give 2, and
    // "data-src=" counts as well.
    auto count = [&](std::string_view needle) {
        std::uint64_t n = 0;
        for (std::size_t pos = lower.find(needle); pos != std::string::npos;
             pos = lower.find(needle, pos + needle.size()))
            ++n;
        return n;
    };
    // Added up in 64 bits and capped, so the narrowing cast cannot wrap.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count("src=") + count("<link"), UINT32_MAX));
}

FetchResult<WebsiteSpeedSection> measure_http_fallback(const FetchEnv& env, std::string_view url,
                                                       std::string_view collected_at,
                                                       std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    auto checked = check_fetch_target(env, url, deadline);
    if (!checked) return checked.error();
    CheckedTarget current = std::move(*checked);
    double head_ms = 0;
    // `hop` is the number of redirects followed so far, so at most kMaxRedirects + 1 requests are
    // sent. Every pass either returns or moves on to the next target.
    for (int hop = 0;; ++hop) {
        auto left = remaining_probe_budget(deadline);
        if (!left) return left.error();
        auto request = pinned_request_for(current, *left);
        request.body_limit = kHomePageBodyLimit;
        auto response = env.transport->get_head(request);
        if (!response) {
            if (response.error().code == util::kPinnedBodyTooLarge)
                return FetchError::body_too_large(kHomePageBodyLimit);
            if (response.error().code == util::kPinnedBodyTimedOut)
                return FetchError::timed_out("body read exceeded the remaining probe budget");
            return FetchError::fetch_failed(response.error().message);
        }
        // Summed over all hops: a redirect answered in 120 ms and a page in 200 ms give 320 ms.
        head_ms += response->head_ms;
        if (is_followed_redirect(response->status)) {
            if (hop == kMaxRedirects) return FetchError::too_many_redirects();
            if (!response->location || !is_usable_location(*response->location))
                return FetchError::fetch_failed("redirect without Location header from " +
                                                current.url.serialize());
            // Resolved against the current URL, so a relative Location such as "/en" stays on the
            // same host.
            auto next = util::parse_url(*response->location, &current.url);
            if (!next)
                return FetchError::fetch_failed(
                    fmt::format("invalid Location {}: {}", *response->location, "invalid URL syntax"));
            // A redirect can lead to any host, so the new target passes the same check as the
            // first before it is requested.
            auto hop_check = check_fetch_target(env, next->serialize(), deadline);
            if (!hop_check) return hop_check.error();
            current = std::move(*hop_check);
            continue;
        }
        // Redirect statuses that were not followed above end here too.
        if (response->status < 200 || response->status > 299)
            return FetchError::unexpected_status(
                static_cast<std::uint16_t>(std::clamp(response->status, 0, 65535)));

        const std::string text = util::to_valid_utf8(response->body);
        auto page = page_title_and_text(text);
        if (auto blocked = detect_blocked_page(page.title, page.text)) return *blocked;

        SpeedMeasurement::Local local;
        local.ttfb_ms = head_ms;
        // Size of the raw body, not of the UTF-8 repaired copy.
        local.transfer_bytes = response->body.size();
        local.request_count = count_resource_refs(text);
        WebsiteSpeedSection section;
        section.measurement = SpeedMeasurement{local};
        // The URL that was asked for, not the one the redirects ended at.
        section.website_url = std::string(url);
        section.collected_at = std::string(collected_at);
        section.source = std::string(kSourceSpeedHttpFallback);
        return section;
    }
}

}  // namespace korvessa::reports
