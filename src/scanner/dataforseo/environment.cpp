/*
 * Builds the provider's HTTP requests and its diagnostic writer. The POST builder starts from the
 * GET one, so credentials, time limit, body bound and the redirect rule are set in a single place
 * and hold for both.
 */
#include "scanner/dataforseo/environment.hpp"

#include <iostream>
#include <mutex>

namespace korvessa::scanner::dataforseo {

DiagnosticWriter stderr_diagnostics() {
    return [](std::string_view line) {
        // One mutex serves every writer returned from here, so lines from several threads do not
        // mix.
        static std::mutex mu;
        std::lock_guard lock(mu);
        std::cerr << line << '\n';
    };
}

util::HttpRequest api_get(const Environment&, const DataForSeoCredentials& creds, std::string url,
                          std::chrono::milliseconds limit, std::size_t max_body_bytes) {
    util::HttpRequest r;
    r.redirects = util::HttpRedirects::not_followed;
    r.max_body_bytes = max_body_bytes;
    r.method = "GET";
    r.url = std::move(url);
    r.timeout = limit;
    r.keep_failed_body = true;  // a failed body is a parse failure, or empty on a refusal
    r.basic_auth = util::HttpBasicAuth{creds.login, creds.password};
    r.headers.emplace_back("Accept", "application/json");
    return r;
}

util::HttpRequest api_post_json(const Environment& env, const DataForSeoCredentials& creds, std::string url,
                                std::string body, std::chrono::milliseconds limit, std::size_t max_body_bytes) {
    // The Accept header comes along from api_get; only the method, the body and its content type
    // are added.
    util::HttpRequest r = api_get(env, creds, std::move(url), limit, max_body_bytes);
    r.method = "POST";
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

}  // namespace korvessa::scanner::dataforseo
